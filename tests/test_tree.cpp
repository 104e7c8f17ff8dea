/*
 * Makes, reads, lists and removes the scratch trees that tests work in, and runs shell commands on
 * the system beneath. Away from Windows the standard library and std::system do the work; under
 * Windows a path goes through HostName and QuotedForShell into a script, which HostShell starts
 * and then polls for. There the helpers lean on one another: links are made through HostShell,
 * HostShell keeps its files in a TempFolder, and TempFolder turns to HostShell to remove a tree
 * that holds links.
 */
#include "test_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Atomic, so that folders made on several threads at once still take different numbers.
std::atomic<unsigned> folderCount{0};

#ifdef _WIN32
bool RemoveTree(const fs::path& root);
#endif

// Single quotes stop sh from expanding anything between them, but cannot hold a quote themselves:
// each one closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string QuotedForShell(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

TempFolder::TempFolder() {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock tells runs apart; the counter tells apart folders made within one tick of the same
    // process.
    path_ = fs::temp_directory_path() /
            ("velmora-test-" + std::to_string(stamp) + "-" + std::to_string(folderCount++));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
#ifdef _WIN32
    // Wine removes no link, nor lists one that leads nowhere: a tree that
    // holds one is removed by the system beneath, without going through it.
    if (!RemoveTree(path_)) HostShell("rm -rf " + HostPath(path_));
#else
    // The overload that takes an error code, since an exception leaving a destructor would end the
    // test process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
#endif
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    // Binary, so that LF and CR LF reach the disk as given; text mode on Windows would write each
    // LF as CR LF.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TextQuestion(std::string_view identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n<Segment>\r\n"
           "\t\t<Subtype>TEXT_QST</Subtype>\r\n\t\t<QuestionID>" +
           std::string(identifier) + "</QuestionID>\r\n</Segment>\r\n</xmlFile>\r\n";
}

std::string ConvertedQuestion(std::string_view identifier) {
    std::string lower(identifier);
    for (char& c : lower) {
        // ASCII letters alone are lowered, whatever the locale, and the bytes of other UTF-8
        // characters pass through: Q1P names q1p.jpg, while QuestionID keeps its capitals.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlFile>\n<Segment>\n"
           "\t<Subtype>GRAPHIC_QST</Subtype>\n\t\t<QuestionID>" +
           std::string(identifier) + "</QuestionID>\n\t<JPGfile>" + lower +
           ".jpg</JPGfile>\n</Segment>\n</xmlFile>\n";
}

std::string TestNameOf(std::string_view description) {
    std::string name;
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF, which bytes above 0x7F would give.
    for (char c : description) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

#ifdef _WIN32

std::wstring Widened(const std::string& utf8) {
    // UTF-8 never has fewer bytes than UTF-16 has units, so one wide character per byte is room
    // enough; the count returned then trims the rest. Two bytes for an accented letter end as one
    // unit.
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                        static_cast<int>(utf8.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    return wide;
}

namespace {

// Wine's own export: the Unix path of a Windows one, from the heap.
using UnixFileName = char*(__cdecl*)(const wchar_t*);

// `path` as the system beneath names it, unquoted.
std::string HostName(const fs::path& path) {
    // Looked up at run time because Windows itself has no such export; there the path comes back
    // unchanged.
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (unixFileName == nullptr) return path.string();
    char* name = unixFileName(fs::absolute(path).c_str());
    if (name == nullptr) return path.string();
    std::string host = name;
    HeapFree(GetProcessHeap(), 0, name);
    return host;
}

}  // namespace

std::string HostPath(const fs::path& path) { return QuotedForShell(HostName(path)); }

// Wine starts a Unix program it is given, but gives no handle to wait on:
// the command writes its status to a file when it ends, and the file is
// waited for.
int HostShell(const std::string& command) {
    TempFolder scratch;
    fs::path status = scratch.path() / "status";
    // The status goes into "ended" first and is then renamed, so that once "status" exists it is
    // complete; polling a file still being written could read it empty. The line break before the
    // closing brace ends the command even without a semicolon.
    WriteBytes(scratch.path() / "run.sh",
               "{ " + command + "\n} </dev/null; echo $? >" + HostPath(scratch.path() / "ended") +
                   "; mv " + HostPath(scratch.path() / "ended") + " " + HostPath(status) + "\n");
    // The line is split as Windows splits one.
    std::wstring line = L"/bin/sh \"" + Widened(HostName(scratch.path() / "run.sh")) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    // At least two minutes in steps of 5 ms, then -1, the same answer as for a shell that did not
    // start.
    for (int waited = 0; waited < 120000; waited += 5) {
        if (fs::exists(status)) return std::atoi(ReadBytes(status).c_str());
        Sleep(5);
    }
    return -1;
}

namespace {

// `folder` in the long form, `shown` as the caller named it.
void ListBelow(const std::wstring& folder, const fs::path& shown, std::vector<fs::path>& entries,
               bool& linkSeen) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // A folder goes in before what it holds; RemoveTree relies on this order when it deletes
        // from the back.
        entries.push_back(shown / name);
        // Tested before the directory bit, because a link to a folder carries both: entering it
        // could leave the tree or go round in a circle.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            linkSeen = true;
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListBelow(folder + L"\\" + name, shown / name, entries, linkSeen);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::wstring LongFormOf(const fs::path& path) {
    // The prefix turns off Windows' own tidying of paths, so the rest must already be absolute and
    // use backslashes: C:/a/b becomes \\?\C:\a\b.
    return L"\\\\?\\" + fs::absolute(path).make_preferred().native();
}

// Removes the tree at `root` unless it holds a link; false when it is still there.
bool RemoveTree(const fs::path& root) {
    std::vector<fs::path> entries;
    bool linkSeen = false;
    std::wstring longRoot = LongFormOf(root);
    // The long root is passed as the shown name too, so the entries can go straight to the calls
    // below whatever their length.
    ListBelow(longRoot, longRoot, entries, linkSeen);
    if (linkSeen) return false;
    // What a folder holds is listed after it.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first. It also fails
        // on a folder, which then goes to RemoveDirectoryW, empty by now.
        SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
    return RemoveDirectoryW(longRoot.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// Through the long form (\\?\), since the standard library's iterators
// here stop at 260 characters and take a link for what it leads to.
std::vector<fs::path> EntriesBelow(const fs::path& root) {
    std::vector<fs::path> entries;
    bool linkSeen = false;
    ListBelow(LongFormOf(root), root, entries, linkSeen);
    return entries;
}

bool MakeFolderLink(const fs::path& target, const fs::path& link) {
    // A relative target stays as text, since a link resolves it from its own folder; HostPath
    // would make it absolute from the current one.
    std::string to =
        target.is_absolute() ? HostPath(target) : QuotedForShell(target.generic_string());
    return HostShell("ln -s " + to + " " + HostPath(link)) == 0;
}

bool MakeFileLink(const fs::path& target, const fs::path& link) {
    return MakeFolderLink(target, link);
}

#else

std::string HostPath(const fs::path& path) { return QuotedForShell(path.string()); }

std::vector<fs::path> EntriesBelow(const fs::path& root) {
    std::vector<fs::path> entries;
    // By default this iterator lists links to folders without entering them, as ListBelow does.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path());
    return entries;
}

bool MakeFolderLink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    return !error;
}

bool MakeFileLink(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
}

int HostShell(const std::string& command) {
    int status = std::system(command.c_str());
    // A shell ended by a signal has no exit status to give, hence -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Empty lines count and a CR stays on its line: "a\r\n\nb" gives "a\r" and "".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}
