#include "win32_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Closes a file handle on every return that has not handed it on.
class HandleGuard {
  public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() { Reset(INVALID_HANDLE_VALUE); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// A volume that gives no file index gives no identity: it is left all zero, so
// that it never matches another.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FileIdentity identity;
    if (index == 0) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = index;
    return identity;
}

// The facts of an open file: one call for identity, size, times and links,
// one for the change time that the first does not give.
bool ReadFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    facts.identity = IdentityOf(info);
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.modified = Ticks(info.ftLastWriteTime);
    facts.changed = basic.ChangeTime.QuadPart;
    facts.created = Ticks(info.ftCreationTime);
    facts.attributes = info.dwFileAttributes;
    facts.links = info.nNumberOfLinks;
    facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

// The same file, with the same content and attributes as when it was read.
// A file system that keeps no change time gives 0, which is not compared.
bool IsVersionRead(const FileFacts& now, const FileFacts& read) {
    return now.identity == read.identity && now.size == read.size &&
           now.modified == read.modified && now.attributes == read.attributes &&
           now.links == read.links &&
           (now.changed == 0 || read.changed == 0 || now.changed == read.changed);
}

// Only a regular disk file is read: a device or a pipe could block or never end.
OpenStatus FactsOfOpened(HANDLE handle, FileFacts& facts) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return OpenStatus::NotRegular;
    BY_HANDLE_FILE_INFORMATION info;
    if (!ReadFacts(handle, info, facts)) return OpenStatus::Refused;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenStatus::IsFolder;
    return OpenStatus::Opened;
}

// Other programs may read the file meanwhile, but not write it.
HANDLE OpenToRead(const PathText& path, DWORD flags) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

// Why a question file could not be opened; looked into only when it could not.
OpenStatus WhyNotOpened(const PathText& path) {
    DWORD error = GetLastError();
    if (IsMissing(error)) return OpenStatus::Absent;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return OpenStatus::IsFolder;
    }
    return OpenStatus::Refused;
}

// The full path of what `handle` is open on, links resolved, in the long form.
bool FinalPath(HANDLE handle, PathText& path) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    PathText buffer(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), kFlags);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           kFlags);
    }
    if (length == 0 || length >= buffer.size()) return false;
    buffer.resize(length);
    path = std::move(buffer);
    return true;
}

// Points `file` at the folder and name of the file that its link leads to.
bool MoveToTarget(HANDLE target, SourceFile& file) {
    PathText path;
    if (!FinalPath(target, path)) return false;
    size_t separator = path.rfind(kPathSeparator);
    if (separator == PathText::npos || separator + 1 == path.size()) return false;
    file.home = FolderHandle();
    file.home.path = path.substr(0, separator);
    file.ownsHome = true;
    file.name = path.substr(separator + 1);
    return true;
}

// How a folder's path is taken. A folder listed as one is not followed if a
// link or junction has taken its place since. Below a link everything is
// reached by its target's own path, so that a link pointed elsewhere during
// the run leads nowhere new.
enum class FolderRoute { Listed, Chosen, ViaLink };

// A folder and its identity.
bool OpenFolderAt(const PathText& path, FolderRoute route, FolderHandle& folder) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                  (route == FolderRoute::Listed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HandleGuard handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    if (route == FolderRoute::Listed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    folder.handle = kNoHandle;
    folder.identity = IdentityOf(info);
    if (route == FolderRoute::ViaLink) return FinalPath(handle.get(), folder.path);
    folder.path = path;
    return true;
}

// The attributes that FileBasicInfo sets. Read-only is left out: a read-only
// file is never replaced, and a read-only temporary file could not be removed.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

// Created with no sharing at all, and held until it replaces the question
// file: no other run can open it, nor take it for a leftover and remove it.
HANDLE CreateHeld(const PathText& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Names on Windows match whatever their case.
bool IsSameName(const wchar_t* listed, const PathText& name) {
    return CompareStringOrdinal(listed, -1, name.c_str(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
}

// Removes a temporary file left by a run that was cut short. A live run holds
// its own unshared, so that removing it is a sharing violation.
TemporaryStatus RemoveLeftoverAt(const PathText& path) {
    if (DeleteFileW(path.c_str())) return TemporaryStatus::Created;
    DWORD error = GetLastError();
    if (IsMissing(error)) return TemporaryStatus::Created;  // gone meanwhile
    return error == ERROR_SHARING_VIOLATION ? TemporaryStatus::HeldByAnotherRun
                                            : TemporaryStatus::Failed;
}

// Whether the question file at `path` is still the version that was read.
// Writers are kept out while it is looked at; an open writer fails the look.
ReplaceStatus CheckStillAsRead(const PathText& path, const FileFacts& read) {
    HandleGuard handle(CreateFileW(path.c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        return IsMissing(GetLastError()) ? ReplaceStatus::Changed : ReplaceStatus::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    FileFacts now;
    if (!ReadFacts(handle.get(), info, now)) return ReplaceStatus::Failed;
    return IsVersionRead(now, read) ? ReplaceStatus::Replaced : ReplaceStatus::Changed;
}

// Renames the open file over `target` through its handle, whatever has taken
// its own name meanwhile.
bool RenameOver(HANDLE handle, const PathText& target) {
    size_t nameBytes = target.size() * sizeof(wchar_t);
    size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
    std::vector<FILE_RENAME_INFO> buffer((bytes + sizeof(FILE_RENAME_INFO) - 1) /
                                         sizeof(FILE_RENAME_INFO));
    FILE_RENAME_INFO& rename = buffer.front();
    rename.ReplaceIfExists = TRUE;
    rename.RootDirectory = nullptr;
    rename.FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename.FileName, target.c_str(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(handle, FileRenameInfo, &rename, static_cast<DWORD>(bytes)) !=
           0;
}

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

bool Win32FileSystem::OpenFolder(const PathText& path, FolderHandle& folder) {
    // The one path made absolute; a link chosen as the folder is followed.
    return !path.empty() && OpenFolderAt(LongPathForm(path), FolderRoute::Chosen, folder);
}

bool Win32FileSystem::OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                                    FolderHandle& folder) {
    return OpenFolderAt(JoinPath(parent.path, entry.name),
                        entry.viaLink ? FolderRoute::ViaLink : FolderRoute::Listed, folder);
}

void Win32FileSystem::CloseFolder(FolderHandle& folder) {
    if (folder.handle != kNoHandle) CloseHandle(ToHandle(folder.handle));
    folder.handle = kNoHandle;
}

bool Win32FileSystem::ListFolder(const FolderHandle& folder, const PathText& fileName,
                                 FolderListing& listing) {
    listing = FolderListing();
    PathText temporaryName = TemporaryName(fileName);
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileW(JoinPath(folder.path, L"*").c_str(), &entry));
    if (find.get() == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    for (;;) {
        if (IsSameName(entry.cFileName, fileName)) listing.fileSeen = true;
        if (IsSameName(entry.cFileName, temporaryName)) listing.temporarySeen = true;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            !IsDotOrDotDot(entry.cFileName)) {
            bool viaLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            listing.subfolders.push_back(FolderEntry{entry.cFileName, viaLink});
        }
        if (!FindNextFileW(find.get(), &entry)) return GetLastError() == ERROR_NO_MORE_FILES;
    }
}

OpenStatus Win32FileSystem::OpenForReading(const FolderHandle& folder, const PathText& name,
                                           SourceFile& file) {
    file.home = folder;
    file.name = name;
    PathText path = JoinPath(folder.path, name);
    // The name itself first: a link shows as one only when it is not followed.
    HANDLE opened = OpenToRead(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (opened == INVALID_HANDLE_VALUE) return WhyNotOpened(path);
    file.handle = FromHandle(opened);
    OpenStatus status = FactsOfOpened(opened, file.facts);
    if (status != OpenStatus::Opened ||
        (file.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return status;
    }
    // A link: its target is converted where it lies, and the link is kept.
    EndReading(file);
    opened = OpenToRead(path, 0);
    if (opened == INVALID_HANDLE_VALUE) return OpenStatus::Refused;  // leads nowhere
    file.handle = FromHandle(opened);
    if (!MoveToTarget(opened, file)) return OpenStatus::Refused;
    return FactsOfOpened(opened, file.facts);
}

bool Win32FileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(ToHandle(handle), into, chunk, &got, nullptr)) return false;
    count = got;
    return true;
}

void Win32FileSystem::EndReading(SourceFile& file) {
    if (file.handle != kNoHandle) CloseHandle(ToHandle(file.handle));
    file.handle = kNoHandle;
}

void Win32FileSystem::CloseSource(SourceFile& file) {
    EndReading(file);
    if (file.ownsHome) CloseFolder(file.home);
    file.ownsHome = false;
}

ReplaceAccess Win32FileSystem::CheckReplaceable(const SourceFile& /*file*/) {
    // Read-only files are passed over by their facts; anything else that
    // forbids the replacement fails the temporary file or the rename.
    return ReplaceAccess::Allowed;
}

TemporaryStatus Win32FileSystem::CreateTemporary(const SourceFile& file, FileHandle& temporary) {
    PathText path = JoinPath(file.home.path, TemporaryName(file.name));
    HANDLE created = CreateHeld(path);
    if (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        TemporaryStatus removed = RemoveLeftoverAt(path);
        if (removed != TemporaryStatus::Created) return removed;
        created = CreateHeld(path);
        // Another run made it between the removal and this attempt.
        if (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            return TemporaryStatus::HeldByAnotherRun;
        }
    }
    if (created == INVALID_HANDLE_VALUE) return TemporaryStatus::Failed;
    temporary = FromHandle(created);
    return TemporaryStatus::Created;
}

bool Win32FileSystem::Write(FileHandle temporary, const char* bytes, size_t count) {
    while (count > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(ToHandle(temporary), bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool Win32FileSystem::FinishWriting(FileHandle /*temporary*/) {
    // WriteFile reports its errors as it returns; learning of more would take
    // a flush to the disk, which the conversion does not make.
    return true;
}

KeepStatus Win32FileSystem::KeepMetadata(const SourceFile& file, FileHandle temporary) {
    FILE_BASIC_INFO basic{};  // the times left 0 are left as they are
    basic.CreationTime.QuadPart = file.facts.created;
    // Archived as well: the new version is a change that the next backup must take.
    basic.FileAttributes = (file.facts.attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(ToHandle(temporary), FileBasicInfo, &basic, sizeof basic)
               ? KeepStatus::Kept
               : KeepStatus::Failed;
}

ReplaceStatus Win32FileSystem::ReplaceWithTemporary(const SourceFile& file, FileHandle temporary) {
    PathText path = JoinPath(file.home.path, file.name);
    // Windows renames over no file that is open, so the look must end before
    // the rename: nothing else is done between the two.
    ReplaceStatus status = CheckStillAsRead(path, file.facts);
    if (status != ReplaceStatus::Replaced) return status;
    if (!RenameOver(ToHandle(temporary), path)) return ReplaceStatus::Failed;
    CloseHandle(ToHandle(temporary));
    return ReplaceStatus::Replaced;
}

void Win32FileSystem::DiscardTemporary(const SourceFile& /*file*/, FileHandle temporary) {
    // Through the handle: only the file this run made goes, whatever has its name now.
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(ToHandle(temporary), FileDispositionInfo, &disposition,
                               sizeof disposition);
    CloseHandle(ToHandle(temporary));
}

void Win32FileSystem::RemoveLeftover(const FolderHandle& folder, const PathText& name) {
    RemoveLeftoverAt(JoinPath(folder.path, TemporaryName(name)));
}
