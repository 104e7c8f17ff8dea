#include "win32_file_system.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

// Closes a find on every return.
class FindHandle {
  public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Closes a file handle on every return.
class FileHandleGuard {
  public:
    explicit FileHandleGuard(HANDLE handle) : handle_(handle) {}
    ~FileHandleGuard() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandleGuard(const FileHandleGuard&) = delete;
    FileHandleGuard& operator=(const FileHandleGuard&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The attributes that SetFileAttributesW takes.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

PathText LongPathForm(const PathText& path) {
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0) return path;
    // Room for an absolute path at once; a relative one may need a second call.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    DWORD written =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (written >= full.size()) {
        full.resize(written);
        written =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (written == 0 || written >= full.size()) return path;
    full.resize(written);
    if (full.compare(0, 2, L"\\\\") == 0) return std::wstring(kLongUncPrefix) + full.substr(2);
    return std::wstring(kLongPrefix) + full;
}

bool Win32FileSystem::ListSubfolders(const PathText& folder, FolderIdentity& identity,
                                     std::vector<PathText>& names) {
    names.clear();
    if (!IdentifyFolder(folder, identity)) return false;
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW(LongPathForm(JoinPath(folder, L"*")).c_str(), &entry));
    if (find.get() == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            !IsDotOrDotDot(entry.cFileName)) {
            names.emplace_back(entry.cFileName);
        }
        if (!FindNextFileW(find.get(), &entry)) return GetLastError() == ERROR_NO_MORE_FILES;
    }
}

bool Win32FileSystem::IdentifyFolder(const PathText& folder, FolderIdentity& identity) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT a junction or link leads to its target.
    FileHandleGuard handle(CreateFileW(LongPathForm(folder).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION facts;
    if (!GetFileInformationByHandle(handle.get(), &facts)) return false;
    if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    identity.volume = facts.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
    return true;
}

OpenStatus Win32FileSystem::OpenForReading(const PathText& file, FileHandle& handle,
                                           FileFacts& facts) {
    PathText longPath = LongPathForm(file);
    FileHandleGuard opened(CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (opened.get() == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(longPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return OpenStatus::IsFolder;
        }
        return IsMissing(error) ? OpenStatus::Absent : OpenStatus::Refused;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened.get(), &info)) return OpenStatus::Refused;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return OpenStatus::IsFolder;
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.attributes = info.dwFileAttributes;
    facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    handle = reinterpret_cast<FileHandle>(opened.release());
    return OpenStatus::Opened;
}

bool Win32FileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(ToHandle(handle), into, chunk, &got, nullptr)) return false;
    count = got;
    return true;
}

bool Win32FileSystem::CreateForWriting(const PathText& file, const FileFacts& facts,
                                       FileHandle& handle) {
    DWORD attributes = facts.attributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY;
    HANDLE created = CreateFileW(LongPathForm(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<FileHandle>(created);
    return true;
}

bool Win32FileSystem::Write(FileHandle handle, const char* bytes, size_t count) {
    while (count > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(ToHandle(handle), bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool Win32FileSystem::Close(FileHandle handle) { return CloseHandle(ToHandle(handle)) != 0; }

bool Win32FileSystem::ApplyAttributes(const PathText& file, const FileFacts& facts) {
    DWORD attributes = facts.attributes & kSettableAttributes;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(LongPathForm(file).c_str(), attributes) != 0;
}

bool Win32FileSystem::Replace(const PathText& from, const PathText& to) {
    return MoveFileExW(LongPathForm(from).c_str(), LongPathForm(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32FileSystem::Remove(const PathText& file) {
    return DeleteFileW(LongPathForm(file).c_str()) != 0 || IsMissing(GetLastError());
}
