/*
 * Finds the words for a folder that could not be walked, and tells whether a path is the system's
 * root. The Windows and POSIX halves work alike: first ask what stands at the path, then try to
 * open it as a folder, so that the reason given comes from the first step that fails.
 */
#include "tools/folder_check.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

constexpr const char* kNotAFolder = "not a folder";
// The system opens it, but the walk could not (it changed meanwhile, say).
constexpr const char* kCannotBeOpened = "cannot be opened";

}  // namespace

#ifdef _WIN32

namespace {

// The system's text for `code`, without its line end.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it has to go back through LocalFree. IGNORE_INSERTS leaves marks such as %1
    // alone, as no arguments are passed for them.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When no text is found, `text` stays null and `length` is 0: the message is then empty, and
    // code 5, say, is given as "error 5".
    std::wstring message(text != nullptr ? text : L"", length);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) return "error " + std::to_string(code);
    return PathForReport(message);
}

}  // namespace

std::string WhyNotAFolder(const PathText& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemMessage(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kNotAFolder;
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Asking for
    // FILE_LIST_DIRECTORY tests the right to list it, which the attributes do not show.
    HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
    CloseHandle(folder);
    return kCannotBeOpened;
}

std::string LastSystemReason() { return SystemMessage(GetLastError()); }

bool IsSystemRoot(const PathText& path) {
    // Asked with no buffer, the call returns the size with the closing null, 4 for "C:\"; the
    // second call returns the length without it, 3, to which `full` is cut.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    full.resize(size);
    // "\\?\C:\" and "\\.\C:\" name the same root.
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) full.erase(0, 4);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    // "C:\" has become "C:" by now, while "C:\Users" is longer and does not match.
    return full.size() == 2 && full[1] == L':' &&
           ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z'));
}

#else

std::string WhyNotAFolder(const PathText& path) {
    struct stat facts;
    if (stat(path.c_str(), &facts) != 0) return std::strerror(errno);
    if (!S_ISDIR(facts.st_mode)) return kNotAFolder;
    // stat needs no right to read the folder itself, so a refusal shows up here. O_DIRECTORY makes
    // the open fail if something else has taken the folder's place since.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return kCannotBeOpened;
}

std::string LastSystemReason() { return std::strerror(errno); }

bool IsSystemRoot(const PathText& path) {
    // By identity, so that "//", "/." and "/usr/.." are the root too.
    struct stat given, root;
    // An inode number is unique only within its device, so both must match. stat follows links, so
    // a link to "/" counts as the root; a path that cannot be examined does not.
    return stat(path.c_str(), &given) == 0 && stat("/", &root) == 0 &&
           given.st_dev == root.st_dev && given.st_ino == root.st_ino;
}

#endif
