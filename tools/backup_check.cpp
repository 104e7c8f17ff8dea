#include "tools/backup_check.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/files/posix_descriptor.h"
#endif

namespace {

constexpr const char* kInside = "lies inside the folder walked";
constexpr const char* kIsFolder = "is the folder walked";

}  // namespace

std::string MakeBackupFolder(const PathText& dir, bool& made) {
    std::error_code error;
    made = std::filesystem::create_directories(std::filesystem::path(dir), error);
    return error ? error.message() : std::string();
}

PathText FirstLevelName(const PathText& folder) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(folder), error);
    if (error) full = std::filesystem::path(folder);
    full = full.lexically_normal();
    if (!full.has_filename()) full = full.parent_path();
    PathText name = full.filename().native();
    return name == PathFromUtf8(".") || name == PathFromUtf8("..") ? PathText() : name;
}

#ifdef _WIN32

namespace {

// A folder's identity as the volume gives it; all zero when it cannot be opened.
struct FolderId {
    DWORD volume = 0;
    uint64_t index = 0;
    bool operator==(const FolderId& other) const {
        return index != 0 && volume == other.volume && index == other.index;
    }
};

HANDLE OpenFolderForLook(const PathText& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FolderId IdOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    FolderId id;
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return id;
}

bool FinalPathOf(HANDLE handle, PathText& path) {
    wchar_t buffer[32768];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768) return false;
    path.assign(buffer, length);
    return true;
}

}  // namespace

std::string WhyNoBackupFolder(const PathText& dir, const PathText& folder) {
    HANDLE walked = OpenFolderForLook(folder);
    FolderId walkedId = IdOf(walked);
    if (walked != INVALID_HANDLE_VALUE) CloseHandle(walked);
    if (walkedId.index == 0) return std::string();  // refused as a FOLDER in its turn
    // Windows takes ".." by the letter, before any link: the full path is the way.
    wchar_t full[32768];
    DWORD length = GetFullPathNameW(dir.c_str(), 32768, full, nullptr);
    if (length == 0 || length >= 32768) return "cannot be told apart from the folder walked";
    PathText path(full, length);
    bool made = false;  // the path's last folders are yet to be made
    HANDLE deepest = INVALID_HANDLE_VALUE;
    for (;;) {
        deepest = OpenFolderForLook(path);
        if (deepest != INVALID_HANDLE_VALUE) break;
        size_t separator = path.find_last_of(L"\\/");
        if (separator == PathText::npos || separator + 1 >= path.size()) {
            return "cannot be told apart from the folder walked";
        }
        path.erase(separator + (path.find_first_of(L"\\/") == separator ? 1 : 0));
        made = true;
    }
    PathText real;
    bool resolved = FinalPathOf(deepest, real);
    FolderId id = IdOf(deepest);
    CloseHandle(deepest);
    if (!resolved) return "cannot be told apart from the folder walked";
    if (id == walkedId) return made ? kInside : kIsFolder;
    // Each real folder above it in turn, up to the volume's root.
    for (;;) {
        size_t separator = real.find_last_of(L'\\');
        if (separator == PathText::npos || separator <= 4) return std::string();
        real.erase(separator);
        if (!real.empty() && real.back() == L':') real += L'\\';
        HANDLE above = OpenFolderForLook(real);
        FolderId aboveId = IdOf(above);
        if (above != INVALID_HANDLE_VALUE) CloseHandle(above);
        if (aboveId == walkedId) return kInside;
        if (real.back() == L'\\') return std::string();
    }
}

bool IsSameFirstLevel(const PathText& one, const PathText& other) {
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

#else

namespace {

#ifdef O_PATH
constexpr int kLookFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool SameFolder(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

std::string WhyNoBackupFolder(const PathText& dir, const PathText& folder) {
    struct stat walked;
    if (stat(folder.c_str(), &walked) != 0 || !S_ISDIR(walked.st_mode)) {
        return std::string();  // refused as a FOLDER in its turn
    }
    // Along the path as mkdir -p takes it: links followed in what is there,
    // and a ".." after a folder still to be made leads back to its parent.
    Descriptor at(open(!dir.empty() && dir[0] == '/' ? "/" : ".", kLookFlags));
    if (at.get() < 0) return std::strerror(errno);
    size_t toMake = 0;
    for (size_t start = 0; start <= dir.size();) {
        size_t end = dir.find('/', start);
        if (end == PathText::npos) end = dir.size();
        PathText name = dir.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (toMake > 0) {
            toMake = name == ".." ? toMake - 1 : toMake + 1;
            continue;
        }
        int next = openat(at.get(), name.c_str(), kLookFlags);
        if (next < 0 && errno != ENOENT) return std::strerror(errno);
        if (next < 0) {
            toMake = 1;
            continue;
        }
        at.Reset(next);
    }
    // The deepest folder there and each real folder above it, by identity.
    struct stat here;
    if (fstat(at.get(), &here) != 0) return std::strerror(errno);
    if (SameFolder(here, walked)) return toMake > 0 ? kInside : kIsFolder;
    for (;;) {
        Descriptor above(openat(at.get(), "..", kLookFlags));
        struct stat up;
        if (above.get() < 0 || fstat(above.get(), &up) != 0) return std::strerror(errno);
        if (SameFolder(up, here)) return std::string();  // the root
        if (SameFolder(up, walked)) return kInside;
        at.Reset(above.release());
        here = up;
    }
}

bool IsSameFirstLevel(const PathText& one, const PathText& other) { return one == other; }

#endif
