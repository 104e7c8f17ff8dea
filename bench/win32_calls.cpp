// win32-calls: the Win32 calls one question file costs, in each outcome, in
// the file layer and in the floor (win32_floor_walk.h), counted at the seam
// between our code and Windows: this program's own imports of the file
// calls are pointed at counting stand-ins while it runs both on small
// generated courses. Prints a Markdown table of the calls, then one of the
// time they took: under Wine a call's cost is far from uniform (one that asks
// the server about a path costs many that do not).

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/win32_floor_walk.h"
#include "convert/files/win32_file_system.h"
#include "convert/walk/question_tree.h"
#include "tests/import_patch.h"

namespace {

std::map<std::string, unsigned long> counts;
std::map<std::string, int64_t> ticks;  // QueryPerformanceCounter ticks inside each call

int64_t Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// A counting stand-in for one imported function.
template <int Id, class Result, class... Args>
struct Counted {
    // Static members belong to one instantiation, and Id keeps instantiations apart. CloseHandle,
    // FindClose and FlushFileBuffers all take a HANDLE and return BOOL, so without Id they would
    // share one `original` and one `name`.
    static inline Result(WINAPI* original)(Args...) = nullptr;
    static inline const char* name = nullptr;
    static Result WINAPI Call(Args... args) {
        // The count is raised before the clock starts, which keeps this map lookup out of the
        // ticks.
        ++counts[name];
        const int64_t start = Now();
        // A void result cannot be held in a variable while the clock is read, so that case needs
        // its own branch.
        if constexpr (std::is_void_v<Result>) {
            original(args...);
            // The right side of += is evaluated first, so the clock is read before the lookup in
            // `ticks`.
            ticks[name] += Now() - start;
        } else {
            Result result = original(args...);
            ticks[name] += Now() - start;
            return result;
        }
    }
};

// __COUNTER__ gives each use a fresh Id, #function supplies both the import's name and the table
// key, and &function lets the compiler deduce the result and argument types.
#define WATCH(count, dll, function) count.Watch<__COUNTER__>(dll, #function, &function)

// The information classes the file layer asks for, by name.
std::string ClassName(int kind) {
    // `kind` arrives as an int, so enumerators and plain numbers can stand side by side as cases.
    // A class not listed still gets a row of its own, under its number.
    switch (kind) {
        case FileBasicInfo:
            return "basic";
        case FileStandardInfo:
            return "standard";
        case FileRenameInfo:
            return "rename";
        case FileDispositionInfo:
            return "disposition";
        case FileStreamInfo:
            return "streams";
        case FileAttributeTagInfo:
            return "attribute tag";
        case FileIdBothDirectoryInfo:
            return "listing";
        case FileIdBothDirectoryRestartInfo:
            return "listing, first";
        case 18:
            return "id";
        case 22:
            return "rename, POSIX";
        default:
            return std::to_string(kind);
    }
}

// The two calls that do many jobs, told apart by their information class.
template <int Id, class Result, class... Args>
struct ByClass {
    // The handle and the class are spelled out ahead of Args so that Call can read the class; only
    // what follows them varies between the functions.
    static inline Result(WINAPI* original)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, Args...) = nullptr;
    static inline const char* name = nullptr;
    static Result WINAPI Call(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, Args... args) {
        // SetFileInformationByHandle with FileRenameInfo is counted as
        // "SetFileInformationByHandle, rename". The key is built before the clock starts, so its
        // cost falls on the whole run's time but not on this call's ticks.
        std::string key = std::string(name) + ", " + ClassName(kind);
        ++counts[key];
        const int64_t start = Now();
        Result result = original(handle, kind, args...);
        ticks[key] += Now() - start;
        return result;
    }
};

// Holds the patches of every counted import while it lives.
class CallCount {
  public:
    template <int Id, class Result, class... Args>
    void Watch(const char* dll, const char* name, Result(WINAPI* function)(Args...)) {
        Patch<Counted<Id, Result, Args...>>(dll, name, function);
    }
    template <int Id, class Result, class... Args>
    void WatchByClass(const char* dll, const char* name,
                      Result(WINAPI* function)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, Args...)) {
        Patch<ByClass<Id, Result, Args...>>(dll, name, function);
    }

  private:
    // Stand is named by the caller, while Function is deduced from the unnamed last argument,
    // whose value is not used: its type alone tells `original` what to cast to.
    template <class Stand, class Function>
    void Patch(const char* dll, const char* name, Function) {
        // The name has to be in place before the import is redirected, because Call uses it as its
        // map key.
        Stand::name = name;
        patches_.push_back(
            std::make_unique<ImportPatch>(dll, name, reinterpret_cast<void*>(&Stand::Call)));
        // `original` comes from the patch just made, and Call goes through it to reach the real
        // function.
        Stand::original = patches_.back()->template original<Function>();
    }

    // Each patch is held by pointer, so the vector can grow without moving an ImportPatch.
    std::vector<std::unique_ptr<ImportPatch>> patches_;
};

#define WATCH_BY_CLASS(count, dll, function) \
    count.WatchByClass<__COUNTER__>(dll, #function, &function)

// A file call left off this list gets no row, though its time still shows in the whole run. The
// first two take an information class as their second argument and are split by it; the others
// have one row each.
void WatchFileCalls(CallCount& count) {
    WATCH_BY_CLASS(count, "kernel32.dll", GetFileInformationByHandleEx);
    WATCH_BY_CLASS(count, "kernel32.dll", SetFileInformationByHandle);
    WATCH(count, "kernel32.dll", CreateFileW);
    WATCH(count, "kernel32.dll", ReadFile);
    WATCH(count, "kernel32.dll", WriteFile);
    WATCH(count, "kernel32.dll", CloseHandle);
    WATCH(count, "kernel32.dll", FindFirstFileW);
    WATCH(count, "kernel32.dll", FindNextFileW);
    WATCH(count, "kernel32.dll", FindClose);
    WATCH(count, "kernel32.dll", GetFileInformationByHandle);
    WATCH(count, "kernel32.dll", GetFileType);
    WATCH(count, "kernel32.dll", GetFileAttributesW);
    WATCH(count, "kernel32.dll", GetFileAttributesExW);
    WATCH(count, "kernel32.dll", GetFileSize);
    WATCH(count, "kernel32.dll", DeleteFileW);
    WATCH(count, "kernel32.dll", MoveFileExW);
    WATCH(count, "kernel32.dll", FlushFileBuffers);
    WATCH(count, "kernel32.dll", DeviceIoControl);
    WATCH(count, "kernel32.dll", GetFullPathNameW);
    WATCH(count, "kernel32.dll", GetFinalPathNameByHandleW);
    WATCH(count, "kernel32.dll", LockFileEx);
    WATCH(count, "kernel32.dll", UnlockFileEx);
    WATCH(count, "kernel32.dll", ReplaceFileW);
    WATCH(count, "advapi32.dll", GetSecurityInfo);
    WATCH(count, "advapi32.dll", SetSecurityInfo);
    WATCH(count, "advapi32.dll", GetKernelObjectSecurity);
    WATCH(count, "ntdll.dll", NtQueryInformationFile);
}

// Serves both as the size of each course and as the divisor for every average. A call made twice a
// folder and once for the root comes to 401 / 200 = 2.005, so costs that belong to the root almost
// vanish.
constexpr int kFolders = 200;

const char* const kTextQuestion =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n<Segment>\r\n"
    "\t\t<Subtype>TEXT_QST</Subtype>\r\n\t\t<QuestionID>Q1</QuestionID>\r\n"
    "</Segment>\r\n</xmlFile>\r\n";
// In UTF-8 the byte E9 opens a three-byte sequence, and the newline after it cannot continue one,
// so the text is invalid. The escape takes in every hex digit that follows, so a letter from a to
// f must not come directly after it.
const char* const kLatin1 = "<?xml version=\"1.0\"?>\n<xmlFile>\ncaf\xE9\n</xmlFile>\n";

void Write(const std::wstring& file, const std::string& bytes) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
}

// A course of kFolders question folders, each holding `bytes`.
std::wstring MakeCourse(const std::wstring& root, const std::string& bytes, DWORD attributes) {
    CreateDirectoryW(root.c_str(), nullptr);
    for (int i = 0; i < kFolders; ++i) {
        std::wstring folder = root + L"\\q" + std::to_wstring(i);
        CreateDirectoryW(folder.c_str(), nullptr);
        Write(folder + L"\\question.xml", bytes);
        // Attributes go on after Write has closed the file, since a read-only file cannot be
        // opened for writing. Zero leaves them as they were created.
        if (attributes != 0) SetFileAttributesW((folder + L"\\question.xml").c_str(), attributes);
    }
    // Handing the root back lets a call to MakeCourse stand as Count's argument; the course is
    // then complete before any import is patched, and its own file calls go uncounted.
    return root;
}

// Overrides nothing, so the observer's default behaviour applies.
class Quiet : public ConversionObserver {};

using Run = void (*)(const std::wstring& root);

void ConvertWithOneWorker(const std::wstring& root) {
    // Built inside the run, so setting up the file system counts towards the whole time.
    Win32FileSystem fs;
    Quiet quiet;
    ConvertSubfolders(fs, root, quiet);
}

void FloorRewriteRun(const std::wstring& root) {
    unsigned long files = 0;
    FloorWalk(L"\\\\?\\" + root, FloorMode::Rewrite, files);
}

void FloorReadRun(const std::wstring& root) {
    unsigned long files = 0;
    FloorWalk(L"\\\\?\\" + root, FloorMode::ReadOnly, files);
}

struct Costs {
    std::map<std::string, double> calls;   // a question folder on average
    std::map<std::string, double> micros;  // µs a question folder
    double wholeMicros = 0;                // the whole run, a question folder
};

// The calls of `run` on `root` and the time spent in them.
Costs Count(Run run, const std::wstring& root) {
    // The maps outlive each run, so leftovers would be added to the next column.
    counts.clear();
    ticks.clear();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double microsPerTick = 1e6 / double(frequency.QuadPart);
    Costs costs;
    {
        // The block limits the patches to the run. The clock starts once they are in place and
        // stops before they are removed, so patching is not timed.
        CallCount count;
        WatchFileCalls(count);
        const int64_t start = Now();
        run(root);
        // At 10,000,000 ticks a second a tick is 0.1 µs, so a run of 400,000 ticks takes 40,000
        // µs, or 200 µs a folder.
        costs.wholeMicros = double(Now() - start) * microsPerTick / kFolders;
    }
    for (const auto& [name, total] : counts) costs.calls[name] = double(total) / kFolders;
    for (const auto& [name, total] : ticks) {
        costs.micros[name] = double(total) * microsPerTick / kFolders;
    }
    return costs;
}

double Total(const std::map<std::string, double>& each) {
    double total = 0;
    for (const auto& [name, count] : each) total += count;
    return total;
}

struct Column {
    const char* title;
    Costs costs;
};

// One row a call, one column a run; `whole`, if given, adds the run's own time.
void PrintTable(const std::vector<Column>& columns, const char* title,
                std::map<std::string, double> Costs::*figures, const char* format,
                double Costs::*whole) {
    // Gathers the names seen in any column, sorted by the map; the bool carries nothing.
    std::map<std::string, bool> names;
    for (const Column& column : columns) {
        for (const auto& [name, figure] : column.costs.*figures) names[name] = true;
    }
    std::printf("| %s |", title);
    for (const Column& column : columns) std::printf(" %s |", column.title);
    std::printf("\n|---|");
    for (size_t i = 0; i < columns.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const auto& [name, unused] : names) {
        std::printf("| `%s` |", name.c_str());
        for (const Column& column : columns) {
            auto found = (column.costs.*figures).find(name);
            // A call the run never made leaves an empty cell, not a zero.
            if (found == (column.costs.*figures).end()) {
                std::printf(" |");
            } else {
                // `format` must take exactly one double and end with the bar that closes the cell.
                std::printf(format, found->second);
            }
        }
        std::printf("\n");
    }
    std::printf("| **all** |");
    for (const Column& column : columns) std::printf(" **%.2f** |", Total(column.costs.*figures));
    std::printf("\n");
    if (whole == nullptr) return;
    std::printf("| **the whole run** |");
    // The gap between this row and the sum above it is time spent outside the watched calls, the
    // counting itself included.
    for (const Column& column : columns) std::printf(" **%.0f** |", column.costs.*whole);
    std::printf("\n");
}

}  // namespace

int wmain() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the name is appended directly; the tick
    // count keeps runs from sharing a folder.
    std::wstring base = std::wstring(temp) + L"velmora-calls-" + std::to_wstring(GetTickCount());
    CreateDirectoryW(base.c_str(), nullptr);

    std::vector<Column> columns;
    std::wstring text = MakeCourse(base + L"\\text", kTextQuestion, 0);
    columns.push_back({"rewritten", Count(&ConvertWithOneWorker, text)});
    // Uses the same course again, so it must follow the run above, which leaves the files
    // converted.
    columns.push_back({"already converted", Count(&ConvertWithOneWorker, text)});
    columns.push_back({"passed over: not UTF-8",
                       Count(&ConvertWithOneWorker, MakeCourse(base + L"\\latin", kLatin1, 0))});
    columns.push_back({"passed over: read-only",
                       Count(&ConvertWithOneWorker, MakeCourse(base + L"\\locked", kTextQuestion,
                                                               FILE_ATTRIBUTE_READONLY))});
    // Gets a fresh course, because the first one has already been rewritten.
    columns.push_back(
        {"floor", Count(&FloorRewriteRun, MakeCourse(base + L"\\floor", kTextQuestion, 0))});
    // Walks the course as the floor's rewrite left it, so this column has to come after that one.
    columns.push_back({"read-only walk", Count(&FloorReadRun, base + L"\\floor")});

    PrintTable(columns, "Win32 call, a question folder", &Costs::calls, " %.2f |", nullptr);
    std::printf("\n");
    PrintTable(columns, "µs in each Win32 call, a question folder", &Costs::micros, " %.0f |",
               &Costs::wholeMicros);
    return 0;
}
