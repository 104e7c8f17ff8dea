#include "convert/files/win32_file_system.h"

#include <aclapi.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/files/win32_handles.h"

// The NT status behind the calling thread's last Win32 error (ntdll, since XP).
extern "C" LONG WINAPI RtlGetLastNtStatus();

using namespace win32_files;

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Every identity takes its volume from this one call's 32-bit serial, also where
// FILE_ID_INFO gives the file id: that one's 64-bit serial differs on NTFS,
// and one file reached through its folder's listing and by its name (a link,
// a second try) must show one identity. A volume that gives no file index
// gives no identity: it is left all zero, so that it never matches another.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FileIdentity identity;
    if (index == 0) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = index;
    return identity;
}

// A folder's identity by the 128-bit id where the volume gives one (ReFS, and
// file systems whose 64-bit index is not unique), else by the older index.
// FILE_ID_INFO, asked for by class 18 (Windows 8 and later; refused before).
struct IdRecord {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

FileIdentity FolderIdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
    IdRecord id;
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id)) {
        FileIdentity identity;
        uint64_t halves[2];
        std::memcpy(halves, id.FileId, sizeof halves);
        if ((halves[0] | halves[1]) == 0) return identity;  // unknown: never matches
        identity.volume = info.dwVolumeSerialNumber;
        identity.index = halves[0];
        identity.indexHigh = halves[1];
        return identity;
    }
    return IdentityOf(info);
}

// Attributes that say where a file's data lie or how it is pinned, which a
// sync client may change when the file is read; they are no change of content.
constexpr DWORD kVolatileAttributes = FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_ARCHIVE |
                                      0x00080000 /* PINNED */ | 0x00100000 /* UNPINNED */ |
                                      0x00040000 /* RECALL_ON_OPEN */ |
                                      0x00400000 /* RECALL_ON_DATA_ACCESS */;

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

constexpr uint32_t kStatusDeletePending = 0xC0000056;  // STATUS_DELETE_PENDING

// A refusal that passes: another program's handle (a sharing or a lock
// violation), or a file whose deletion is pending until the last handle on it
// closes, which is refused as "access denied". Any other denial of access
// lasts: the user may not, and asking again would only cost the wait. A
// rename over a file that another program holds open, sharing its deletion
// as indexers do, is refused as "access denied" too where the rename has no
// POSIX semantics.
bool IsBrief(Win32Call call, const Win32Refusal& refusal) {
    if (refusal.error == ERROR_SHARING_VIOLATION || refusal.error == ERROR_LOCK_VIOLATION) {
        return true;
    }
    return refusal.error == ERROR_ACCESS_DENIED &&
           (refusal.status == kStatusDeletePending || call == Win32Call::Rename);
}

// How the call just made was refused; its NT status only where the error alone does not tell.
Win32Refusal LastRefusal() {
    Win32Refusal refusal;
    refusal.error = GetLastError();
    if (refusal.error == ERROR_ACCESS_DENIED) {
        refusal.status = static_cast<uint32_t>(RtlGetLastNtStatus());
    }
    return refusal;
}

// Another program's handle, as opposed to a lack of permission.
bool IsHeld(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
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

// A folder, held open for its listing, and its identity. A folder listed as
// one takes its identity from that listing: asking Windows for it again is
// the dearest call a folder would cost (it asks the volume too), and the
// listing of the folder itself then shows it is still the one listed.
bool FillFolder(HANDLE opened, const PathText& path, FolderRoute route, const FileIdentity& listed,
                FolderHandle& folder) {
    HandleGuard handle(opened);
    if (!handle.valid()) return false;
    if (route == FolderRoute::Listed && listed.known()) {
        folder.identity = listed;
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;
        }
        if (route == FolderRoute::Listed &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return false;
        }
        folder.identity = FolderIdentityOf(handle.get(), info);
    }
    if (route == FolderRoute::ViaLink && !FinalPath(handle.get(), folder.path)) return false;
    if (route != FolderRoute::ViaLink) folder.path = path;
    folder.handle = FromHandle(handle.release());
    return true;
}

// The facts of a plain file as its folder's listing gives them; its links are
// not among them, and are asked for only when the file is to be replaced.
FileFacts FactsOfListed(const FILE_ID_BOTH_DIR_INFO& entry, const FolderHandle& folder) {
    FileFacts facts;
    facts.identity.volume = folder.identity.volume;
    facts.identity.index = static_cast<uint64_t>(entry.FileId.QuadPart);
    facts.size = static_cast<uint64_t>(entry.EndOfFile.QuadPart);
    facts.modified = entry.LastWriteTime.QuadPart;
    facts.changed = entry.ChangeTime.QuadPart;
    facts.created = entry.CreationTime.QuadPart;
    facts.attributes = entry.FileAttributes;
    facts.links = 0;
    facts.readOnly = (entry.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return facts;
}

// Locks the whole of an open file, without waiting. Wine keeps the lock as a
// POSIX lock on the same file, which the native build's runs meet too.
bool LockWhole(HANDLE handle) {
    OVERLAPPED from{};
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &from) != 0;
}

// Created with no sharing at all, and held until it replaces the question
// file: no other run can open it, nor take it for a leftover and remove it.
// Encrypted when the question file is; allowed to take its access list and,
// where the process may, its owner.
HANDLE CreateUnshared(const PathText& path, DWORD questionAttributes) {
    DWORD attributes = (questionAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0
                           ? FILE_ATTRIBUTE_ENCRYPTED
                           : FILE_ATTRIBUTE_NORMAL;
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    HANDLE created = CreateFileW(path.c_str(), kAccess | WRITE_OWNER, 0, nullptr, CREATE_NEW,
                                 attributes, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        created = CreateFileW(path.c_str(), kAccess, 0, nullptr, CREATE_NEW, attributes, nullptr);
    }
    return created;
}

// The temporary file, created unshared and locked whole: the lock is what a
// run of the native build, on the same files through Wine, sees of it.
HANDLE CreateHeld(const PathText& path, DWORD questionAttributes) {
    HandleGuard created(CreateUnshared(path, questionAttributes));
    if (!created.valid()) return INVALID_HANDLE_VALUE;
    // Refused, it is being taken for a leftover, which it no longer is: the
    // name is another's to clear. A volume that keeps no locks keeps the sharing.
    if (!LockWhole(created.get()) && GetLastError() == ERROR_LOCK_VIOLATION) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    return created.release();
}

// Whether `path` still names the file of `identity`. Opened for its
// attributes alone, which no sharing refuses.
bool NameHolds(const PathText& path, const FileIdentity& identity) {
    HandleGuard named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return named.valid() && GetFileInformationByHandle(named.get(), &info) && identity.known() &&
           IdentityOf(info) == identity;
}

// What a look at a temporary file found there, where one was in the way.
enum class LeftoverHold {
    Cleared,   // removed, or gone meanwhile
    LiveRun,   // locked: a live run's, of either build
    Unshared,  // open without any sharing: a live run of this build, or a program
    HeldOpen,  // another program's handle keeps it, or its deletion waits on one
    Failed,
};

// An error no retry waits on: a look that found what it needs to know.
constexpr DWORD kSettled = ERROR_CANCELLED;

bool RenameThrough(HANDLE handle, const PathText& target, bool replace, bool posix);

// Removes a temporary file left by a run that was cut short, unless a live
// run holds it. Another program's handle that shares its deletion, as
// scanners' handles do, lets it be removed; it goes when that handle closes.
// Given `restoreTo` where that name is free, it goes back there instead.
// GetLastError tells a refusal that may pass.
LeftoverHold ClearLeftover(const PathText& path, const PathText* restoreTo = nullptr) {
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT;
    auto open = [&](DWORD access) {
        return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                           nullptr);
    };
    // Write access, so that under Wine its lock also meets the read lock of a
    // version the native build exchanged out to this name.
    HandleGuard leftover(open(GENERIC_READ | GENERIC_WRITE | DELETE));
    if (!leftover.valid() && GetLastError() == ERROR_ACCESS_DENIED &&
        RtlGetLastNtStatus() != static_cast<LONG>(kStatusDeletePending)) {
        leftover.Reset(open(GENERIC_READ | DELETE));  // one the user may not write
    }
    if (!leftover.valid()) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return LeftoverHold::Cleared;
        bool pending = error == ERROR_ACCESS_DENIED &&
                       RtlGetLastNtStatus() == static_cast<LONG>(kStatusDeletePending);
        if (!pending && error != ERROR_SHARING_VIOLATION) return LeftoverHold::Failed;
        // A deletion pending until another program's handle closes, or a
        // handle that does not share deletion: a program's, if it lets the
        // file be read and holds no lock on it.
        HandleGuard reader(open(GENERIC_READ));
        if (!reader.valid()) {
            error = GetLastError();
            if (IsMissing(error)) return LeftoverHold::Cleared;
            if (pending) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return LeftoverHold::HeldOpen;
            }
            return error == ERROR_SHARING_VIOLATION ? LeftoverHold::Unshared : LeftoverHold::Failed;
        }
        if (!LockWhole(reader.get()) && GetLastError() == ERROR_LOCK_VIOLATION) {
            SetLastError(kSettled);
            return LeftoverHold::LiveRun;
        }
        SetLastError(ERROR_SHARING_VIOLATION);
        return LeftoverHold::HeldOpen;
    }
    if (!LockWhole(leftover.get()) && GetLastError() == ERROR_LOCK_VIOLATION) {
        SetLastError(kSettled);
        return LeftoverHold::LiveRun;
    }
    if (restoreTo != nullptr && GetFileAttributesW(restoreTo->c_str()) == INVALID_FILE_ATTRIBUTES &&
        IsMissing(GetLastError())) {
        if (RenameThrough(leftover.get(), *restoreTo, false, false)) return LeftoverHold::Cleared;
        return IsHeld(GetLastError()) ? LeftoverHold::HeldOpen : LeftoverHold::Failed;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(leftover.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        if (!IsHeld(GetLastError())) return LeftoverHold::Failed;
        SetLastError(ERROR_SHARING_VIOLATION);
        return LeftoverHold::HeldOpen;
    }
    return LeftoverHold::Cleared;
}

// Names on Windows match whatever their case.
bool IsSameName(const wchar_t* listed, const PathText& name) {
    return CompareStringOrdinal(listed, -1, name.c_str(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
}

// The name for a rename, as FileRenameInfo and FileRenameInfoEx take it; the
// first member is ReplaceIfExists for one, Flags for the other.
struct RenameRecord {
    DWORD replaceOrFlags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};

constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file to `target` through its handle, whatever has taken
// its own name meanwhile; over a file there where `replace` is set.
bool RenameThrough(HANDLE handle, const PathText& target, bool replace, bool posix) {
    size_t nameBytes = target.size() * sizeof(wchar_t);
    size_t bytes = offsetof(RenameRecord, fileName) + nameBytes + sizeof(wchar_t);
    std::vector<RenameRecord> buffer((bytes + sizeof(RenameRecord) - 1) / sizeof(RenameRecord));
    RenameRecord& rename = buffer.front();
    if (posix) {
        rename.replaceOrFlags = kRenamePosixSemantics | (replace ? kRenameReplaceIfExists : 0);
    } else {
        rename.replaceOrFlags = replace ? TRUE : FALSE;
    }
    rename.rootDirectory = nullptr;
    rename.fileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename.fileName, target.c_str(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(handle, posix ? kFileRenameInfoEx : FileRenameInfo, &rename,
                                      static_cast<DWORD>(bytes)) != 0;
}

// Under Wine on smbnetfs, a handle that renames the file later put at `path`
// without holding it open. Wine renames through a descriptor open on the
// file, which smbnetfs refuses, and by the name the handle was opened with,
// whatever now holds it; smbnetfs renames a folder that is open. So a folder
// is made at `path`, opened, and moved to `parkedPath` through a second
// handle, which marks it for deletion: Wine removes it once the first handle
// is closed, also when the process is killed; the handle lists the folder.
// GetLastError tells a failure.
HANDLE PlaceStandIn(const PathText& path, const PathText& parkedPath) {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return INVALID_HANDLE_VALUE;
    constexpr DWORD kFolder = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    auto open = [&](DWORD access) {
        return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, kFolder,
                           nullptr);
    };
    HandleGuard standIn(open(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES));
    HandleGuard mover(open(DELETE));
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool marked = mover.valid() && SetFileInformationByHandle(mover.get(), FileDispositionInfo,
                                                              &disposition, sizeof disposition);
    if (!marked || !standIn.valid() || !RenameThrough(mover.get(), parkedPath, false, false)) {
        DWORD error = GetLastError();
        standIn.Reset(INVALID_HANDLE_VALUE);
        mover.Reset(INVALID_HANDLE_VALUE);
        if (!marked) RemoveDirectoryW(path.c_str());  // empty, and made here
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return standIn.release();
}

// A name for the stand-in's folder beside the temporary file that no other
// run, nor any leftover, has: the temporary name, "_", 16 hexadecimal digits.
PathText StandInName(const PathText& temporaryName) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    uint64_t salt = (static_cast<uint64_t>(source()) << 32) | source();
    std::string suffix = "_";
    for (int shift = 60; shift >= 0; shift -= 4) suffix += kDigits[(salt >> shift) & 0xf];
    return AppendToPath(temporaryName, suffix);
}

// Whether a run has a stand-in for `temporaryName` in the folder at `folderPath`.
bool HasStandIn(const PathText& folderPath, const PathText& temporaryName) {
    WIN32_FIND_DATAW found;
    PathText pattern = JoinPath(folderPath, AppendToPath(temporaryName, "_*"));
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool seen = false;
    do {
        PathText entry = found.cFileName;
        size_t digits = temporaryName.size() + 1;
        seen = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               entry.size() == digits + 16 && entry[digits - 1] == L'_' &&
               std::all_of(
                   entry.begin() + static_cast<std::ptrdiff_t>(digits), entry.end(),
                   [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
    } while (!seen && FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

// How long another run's stand-in is waited for before what it stands
// beside is taken for a leftover: longer than a run takes to rename its file.
constexpr ULONGLONG kStandInWait = 1000;

// Whether the open folder lists `name` as the file of `identity`: told
// without opening the file, which smbnetfs would then refuse to rename for
// a moment.
bool ListsAs(HANDLE folder, const PathText& name, const FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!identity.known() || !GetFileInformationByHandle(folder, &info)) return false;
    alignas(8) unsigned char buffer[4096];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            PathText listed(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            if (IsSameName(listed.c_str(), name)) {
                return (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       info.dwVolumeSerialNumber == identity.volume && identity.indexHigh == 0 &&
                       static_cast<uint64_t>(entry.FileId.QuadPart) == identity.index;
            }
            if (entry.NextEntryOffset == 0) break;
            at += entry.NextEntryOffset;
        }
    }
    return false;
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

void* Win32FileSystem::OpenFolderHandle(const PathText& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE opened = INVALID_HANDLE_VALUE;
    // A folder another program holds for a moment is waited for, as a file is.
    Retrying(Win32Call::OpenFolder, [&] {
        opened = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                             nullptr, OPEN_EXISTING, flags, nullptr);
        return opened != INVALID_HANDLE_VALUE;
    });
    return opened;
}

bool Win32FileSystem::OpenFolder(const PathText& path, FolderHandle& folder) {
    // The one path made absolute; a link chosen as the folder is followed.
    if (path.empty()) return false;
    PathText full = LongPathForm(path);
    if (!FillFolder(OpenFolderHandle(full, true), full, FolderRoute::Chosen, FileIdentity(),
                    folder)) {
        return false;
    }
    // Where a Unix link's target may be converted: within the folder chosen,
    // this one's own, whatever other folder is opened as chosen meanwhile.
    PathText final;
    if (underWine_ && FinalPath(ToHandle(folder.handle), final)) {
        folder.chosenFinal = std::make_shared<const PathText>(std::move(final));
    }
    return true;
}

bool Win32FileSystem::OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                                    FolderHandle& folder) {
    PathText path = JoinPath(parent.path, entry.name);
    FolderRoute route = entry.viaLink ? FolderRoute::ViaLink : FolderRoute::Listed;
    if (!FillFolder(OpenFolderHandle(path, entry.viaLink), path, route, entry.identity, folder)) {
        return false;
    }
    folder.chosenFinal = parent.chosenFinal;
    return true;
}

void Win32FileSystem::CloseFolder(FolderHandle& folder) {
    if (folder.handle != kNoHandle) CloseHandle(ToHandle(folder.handle));
    folder.handle = kNoHandle;
}

bool Win32FileSystem::ListFolder(const FolderHandle& folder, const PathText& fileName,
                                 FileNames names, FolderListing& listing) {
    listing = FolderListing();
    listing.file.namesKept = names == FileNames::Kept;
    PathText temporaryName = TemporaryName(fileName);
    // Through the folder's own handle, many entries a call, each with its facts.
    alignas(8) unsigned char buffer[32 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!Retrying(Win32Call::ListFolder, [&] {
                return GetFileInformationByHandleEx(ToHandle(folder.handle), kind, buffer,
                                                    sizeof buffer) != 0;
            })) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            PathText name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            bool isFolder = (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool isLink = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (IsSameName(name.c_str(), fileName)) {
                listing.file.seen = true;
                listing.file.nameAsListed = name;
                if (!isFolder && !isLink) {
                    listing.file.factsListed = true;
                    listing.file.facts = FactsOfListed(entry, folder);
                }
            }
            if (IsSameName(name.c_str(), temporaryName)) listing.file.temporarySeen = true;
            if (listing.file.namesKept && !isFolder) listing.file.names.push_back({name, !isLink});
            FileIdentity identity;
            identity.volume = folder.identity.volume;
            identity.index = static_cast<uint64_t>(entry.FileId.QuadPart);
            // A folder taken for another (a link or a file swapped in since its
            // parent was listed) shows another identity of its own here.
            if (name == L"." && identity.index != 0 && folder.identity.indexHigh == 0 &&
                folder.identity.known() && identity.index != folder.identity.index) {
                return false;
            }
            if (isFolder && !IsDotOrDotDot(name.c_str())) {
                // Behind a link lies maybe another volume: its identity is asked for then.
                if (isLink || identity.index == 0) identity = FileIdentity();
                listing.subfolders.push_back(FolderEntry{std::move(name), isLink, identity});
            }
            if (entry.NextEntryOffset == 0) break;
            at += entry.NextEntryOffset;
        }
    }
}

namespace {

bool IsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether `path` lies below `folder`, whatever the case. A drive's root
// (`\\?\Z:\`) ends in its separator; any other folder's path does not.
bool LiesWithin(const PathText& path, const PathText& folder) {
    bool endsInSeparator = !folder.empty() && folder.back() == kPathSeparator;
    if (folder.empty() || path.size() <= folder.size() ||
        (!endsInSeparator && path[folder.size()] != kPathSeparator)) {
        return false;
    }
    return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// One folder's two paths as Wine gives them back, which may differ in the
// dots and spaces that end a name ("x." comes back as "x", a folder's own
// "z " as "z" though its file's path keeps it): compared without them.
bool IsSameFolderPath(const PathText& one, const PathText& other) {
    auto trimmed = [](const PathText& path) {
        PathText result;
        for (size_t at = 0; at <= path.size(); ++at) {
            if (at == path.size() || path[at] == kPathSeparator) {
                while (!result.empty() && (result.back() == L'.' || result.back() == L' ') &&
                       result.size() > 4) {
                    result.pop_back();
                }
                if (at < path.size()) result += kPathSeparator;
            } else {
                result += path[at];
            }
        }
        return result;
    };
    PathText a = trimmed(one);
    PathText b = trimmed(other);
    return a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A path of the mount table as the kernel escapes it (a space as \\040).
std::string UnescapedMountPath(const std::string& field) {
    std::string path;
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            path += static_cast<char>(std::stoi(field.substr(at + 1, 3), nullptr, 8));
            at += 3;
        } else {
            path += field[at];
        }
    }
    return path;
}

// Under Wine, the Unix paths where smbnetfs mounts shares, from the mount
// table, which Wine opens by its Unix path. Wine renames and removes a file
// through a descriptor it holds open on it, and smbnetfs renames and removes
// no open file: a rename is refused, after it has removed the file renamed
// over, and a removal said done leaves the file. So a file is renamed there
// through a stand-in (PlaceStandIn), and removed once closed.
std::vector<std::string> SmbNetFsMounts() {
    std::vector<std::string> mounts;
    HandleGuard table(CreateFileW(L"\\\\?\\unix\\proc\\self\\mountinfo", GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!table.valid()) return mounts;
    std::string text;
    char block[16 * 1024];
    DWORD got = 0;
    while (ReadFile(table.get(), block, sizeof block, &got, nullptr) && got > 0) {
        text.append(block, got);
    }
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE ..."
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t type = line.find(" - ");
        if (type == std::string::npos || line.compare(type + 3, 14, "fuse.smbnetfs ") != 0) {
            continue;
        }
        size_t field = 0;
        for (int skipped = 0; skipped < 4 && field != std::string::npos; ++skipped) {
            field = line.find(' ', field + 1);
        }
        if (field == std::string::npos) continue;
        size_t fieldEnd = line.find(' ', field + 1);
        mounts.push_back(UnescapedMountPath(line.substr(field + 1, fieldEnd - field - 1)));
    }
    return mounts;
}

}  // namespace

Win32FileSystem::Win32FileSystem(bool flush) : flush_(flush), underWine_(IsUnderWine()) {
    if (underWine_) smbNetFsMounts_ = SmbNetFsMounts();
}

bool Win32FileSystem::OnSmbNetFsUnderWine(const PathText& path) const {
    if (smbNetFsMounts_.empty()) return false;
    using ToUnix = char*(CDECL*)(const WCHAR*);
    // Through void(*)(), the cast that GetProcAddress's result allows without a warning.
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (unixPath == nullptr) return false;
    std::string onUnix(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return std::any_of(smbNetFsMounts_.begin(), smbNetFsMounts_.end(), [&](const std::string& at) {
        return onUnix.compare(0, at.size(), at) == 0 &&
               (onUnix.size() == at.size() || onUnix[at.size()] == '/' || at == "/");
    });
}

void Win32FileSystem::Pause(uint32_t milliseconds) { Sleep(milliseconds); }

template <class Attempt>
bool Win32FileSystem::Retrying(Win32Call call, Attempt attempt) {
    // About two seconds in all, in pauses that grow and are spread at random,
    // so that two runs waiting on each other do not keep meeting.
    constexpr uint32_t kBudget = 2000;
    uint32_t waited = 0;
    uint32_t pause = 10;
    std::minstd_rand jitter(GetTickCount() ^ GetCurrentThreadId());
    for (;;) {
        Win32Refusal refusal = InjectedRefusal(call);
        if (refusal.error == 0 && attempt()) return true;
        if (refusal.error == 0) refusal = LastRefusal();
        bool brief = IsBrief(call, refusal);
        if (!brief || waited >= kBudget) {
            // A deletion still pending is another program's handle kept open on
            // the file, and is told as the sharing violation it amounts to.
            bool pending =
                refusal.error == ERROR_ACCESS_DENIED && refusal.status == kStatusDeletePending;
            SetLastError(pending ? ERROR_SHARING_VIOLATION : refusal.error);
            return false;
        }
        uint32_t wait = pause / 2 + static_cast<uint32_t>(jitter() % (pause / 2 + 1));
        Pause(wait);
        waited += wait;
        pause = std::min<uint32_t>(pause * 2, 400);
    }
}

OpenStatus Win32FileSystem::OpenForReading(const FolderHandle& folder, const PathText& name,
                                           SourceFile& file, const ListedFile* listed) {
    file.home = folder;
    file.home.handle = kNoHandle;  // the folder's own stays the walk's
    file.name = name;
    PathText path = JoinPath(folder.path, name);
    // The name itself first: a link shows as one only when it is not followed.
    HANDLE opened = INVALID_HANDLE_VALUE;
    auto open = [&](DWORD flags) {
        return Retrying(Win32Call::OpenToRead, [&] {
            opened = OpenToRead(path, flags);
            return opened != INVALID_HANDLE_VALUE;
        });
    };
    if (!open(FILE_FLAG_OPEN_REPARSE_POINT)) {
        return IsHeld(GetLastError()) ? OpenStatus::Held : WhyNotOpened(path);
    }
    file.handle = FromHandle(opened);
    if (underWine_) {
        bool followed = false;
        OpenStatus link = FollowUnixLink(folder, file, followed);
        if (link != OpenStatus::Opened || followed) {
            return link != OpenStatus::Opened ? link : FactsOfOpened(opened, file.facts);
        }
    }
    // A plain file by its listing: a regular disk file, whose facts are known.
    if (listed != nullptr && listed->factsListed) {
        file.facts = listed->facts;
        return OpenStatus::Opened;
    }
    OpenStatus status = FactsOfOpened(opened, file.facts);
    if (status != OpenStatus::Opened ||
        (file.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return status;
    }
    // A symbolic link: its target is converted where it lies, and the link is
    // kept. Any other reparse point, a cloud placeholder say, is the file itself.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool isLink = GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) &&
                  tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    EndReading(file);
    if (!open(0)) return IsHeld(GetLastError()) ? OpenStatus::Held : OpenStatus::Refused;
    file.handle = FromHandle(opened);
    if (isLink && !MoveToTarget(opened, file)) return OpenStatus::Refused;
    return FactsOfOpened(opened, file.facts);
}

OpenStatus Win32FileSystem::FollowUnixLink(const FolderHandle& folder, SourceFile& file,
                                           bool& followed) {
    // Wine shows a Unix symbolic link as the file it leads to; only the path
    // of what was opened, links resolved, tells it lies elsewhere than the
    // name in its folder. A device or a pipe has no such path. Where Wine
    // cannot give a path back (one longer than MAX_PATH), nothing is told.
    PathText reached;
    PathText home;
    if (GetFileType(ToHandle(file.handle)) != FILE_TYPE_DISK ||
        !FinalPath(ToHandle(file.handle), reached) || !FinalPath(ToHandle(folder.handle), home)) {
        return OpenStatus::Opened;
    }
    size_t separator = reached.rfind(kPathSeparator);
    if (separator != PathText::npos && IsSameName(reached.c_str() + separator + 1, file.name) &&
        IsSameFolderPath(reached.substr(0, separator), home)) {
        return OpenStatus::Opened;
    }
    // Wine tells no Unix owner, so whose link it is cannot be known: its
    // target is converted only within the folder chosen, whose files a run
    // converts anyway. Elsewhere the link and its target stay as they are,
    // for replacing the name would make the link a file.
    if (folder.chosenFinal == nullptr || !LiesWithin(reached, *folder.chosenFinal)) {
        return OpenStatus::LinkNotKept;
    }
    if (!MoveToTarget(ToHandle(file.handle), file)) return OpenStatus::Refused;
    followed = true;
    return OpenStatus::Opened;
}

bool Win32FileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    DWORD got = 0;
    // A byte-range lock of another program refuses the read for a while.
    if (!Retrying(Win32Call::Read,
                  [&] { return ReadFile(ToHandle(handle), into, chunk, &got, nullptr) != 0; })) {
        return false;
    }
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

ReplaceAccess Win32FileSystem::CheckReplaceable(SourceFile& file) {
    // Read-only files are passed over by their facts; anything else that
    // forbids the replacement fails the temporary file or the rename. Facts
    // from the listing lack the links, and must be those of the file opened.
    if (file.facts.links == 0) {
        // Two calls that ask nothing of the volume, unlike GetFileInformationByHandle.
        FILE_STANDARD_INFO standard;
        FILE_BASIC_INFO basic;
        HANDLE handle = ToHandle(file.handle);
        if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
            !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
            return ReplaceAccess::Changed;
        }
        if (static_cast<uint64_t>(standard.EndOfFile.QuadPart) != file.facts.size ||
            basic.LastWriteTime.QuadPart != file.facts.modified ||
            basic.CreationTime.QuadPart != file.facts.created ||
            basic.ChangeTime.QuadPart != file.facts.changed) {
            return ReplaceAccess::Changed;
        }
        file.facts.links = standard.NumberOfLinks;
    }
    return ReplaceAccess::Allowed;
}

TemporaryStatus Win32FileSystem::CreateTemporary(const SourceFile& file, TemporaryFile& temporary) {
    temporary.name = TemporaryName(file.name);
    PathText path = JoinPath(file.home.path, temporary.name);
    if (underWine_ && OnSmbNetFsUnderWine(path)) {
        return CreateTemporaryOnSmbNetFs(file, path, temporary);
    }
    return CreateTemporaryAt(path, file.facts.attributes, temporary);
}

TemporaryStatus Win32FileSystem::CreateTemporaryOnSmbNetFs(const SourceFile& file,
                                                           const PathText& path,
                                                           TemporaryFile& temporary) {
    PathText parked = JoinPath(file.home.path, StandInName(temporary.name));
    HandleGuard standIn(INVALID_HANDLE_VALUE);
    // The stand-in goes where the file will be, so what is there goes first:
    // a leftover as CreateTemporaryAt clears one, an empty folder as a
    // stand-in left by a run cut short. A live run's file stays.
    // Another run's file is not looked at while that run has a stand-in: it
    // is then renaming the file, unlocked, and the look would hold it open. A
    // folder at the name is a stand-in being placed. Either is waited for a
    // while, then taken for what a run cut short left.
    LeftoverHold hold = LeftoverHold::Cleared;
    ULONGLONG since = GetTickCount64();
    bool placed = Retrying(Win32Call::RemoveLeftover, [&] {
        standIn.Reset(PlaceStandIn(path, parked));
        if (standIn.valid() || GetLastError() != ERROR_ALREADY_EXISTS) return standIn.valid();
        bool waited = GetTickCount64() - since >= kStandInWait;
        DWORD attributes = GetFileAttributesW(path.c_str());
        bool isFolder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!waited && (isFolder || HasStandIn(file.home.path, temporary.name))) {
            hold = LeftoverHold::HeldOpen;
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        if (isFolder) {
            RemoveDirectoryW(path.c_str());  // only an empty one goes
        } else if ((hold = ClearLeftover(path)) != LeftoverHold::Cleared) {
            return false;
        }
        standIn.Reset(PlaceStandIn(path, parked));
        if (standIn.valid()) return true;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            // Not yet let go by FUSE, or another run's since: looked at again.
            hold = LeftoverHold::HeldOpen;
            SetLastError(ERROR_SHARING_VIOLATION);
        }
        return false;
    });
    if (!placed) {
        DWORD error = GetLastError();
        switch (hold) {
            case LeftoverHold::LiveRun:
            case LeftoverHold::Unshared:
                return TemporaryStatus::HeldByAnotherRun;
            case LeftoverHold::HeldOpen:
                return TemporaryStatus::HeldByAnotherProgram;
            case LeftoverHold::Failed:
                return TemporaryStatus::Failed;
            case LeftoverHold::Cleared:
                break;
        }
        return error == ERROR_WRITE_PROTECT ? TemporaryStatus::ReadOnlyFileSystem
                                            : TemporaryStatus::Failed;
    }
    TemporaryStatus status = CreateTemporaryAt(path, file.facts.attributes, temporary);
    if (status == TemporaryStatus::Created) {
        temporary.standIn = FromHandle(standIn.release());
        temporary.standInPath = std::move(parked);
    }
    return status;
}

TemporaryStatus Win32FileSystem::CreateTemporaryAt(const PathText& path,
                                                   uint32_t questionAttributes,
                                                   TemporaryFile& temporary) {
    HANDLE created = INVALID_HANDLE_VALUE;
    auto create = [&] {
        created = CreateHeld(path, questionAttributes);
        return created != INVALID_HANDLE_VALUE;
    };
    bool made = Retrying(Win32Call::CreateTemporary, create);
    bool nameTaken = !made && GetLastError() == ERROR_FILE_EXISTS;
    LeftoverHold hold = LeftoverHold::Failed;
    bool looked = false;
    if (nameTaken) {
        // Something holds the name: a leftover goes, a live run's file stays.
        // A leftover that another program holds, and a deletion that waits
        // for its handle to close, are waited for as any brief hold is.
        made = Retrying(Win32Call::RemoveLeftover, [&] {
            hold = ClearLeftover(path);
            looked = true;
            if (hold != LeftoverHold::Cleared) return false;
            if (create()) return true;
            if (GetLastError() == ERROR_FILE_EXISTS) {
                hold = LeftoverHold::HeldOpen;  // or another run's since, which the next look tells
                SetLastError(ERROR_SHARING_VIOLATION);
            }
            return false;
        });
    }
    if (!made) {
        DWORD error = GetLastError();
        // Refused before any look: a name held unshared is a live run's, or a program's.
        if (nameTaken && !looked) {
            return IsHeld(error) ? TemporaryStatus::HeldByAnotherRun : TemporaryStatus::Failed;
        }
        if (nameTaken) {
            switch (hold) {
                case LeftoverHold::LiveRun:
                case LeftoverHold::Unshared:
                    return TemporaryStatus::HeldByAnotherRun;
                case LeftoverHold::HeldOpen:
                    return TemporaryStatus::HeldByAnotherProgram;
                case LeftoverHold::Failed:
                    return TemporaryStatus::Failed;
                case LeftoverHold::Cleared:
                    if (IsHeld(error)) return TemporaryStatus::HeldByAnotherProgram;
                    break;
            }
        }
        return error == ERROR_WRITE_PROTECT ? TemporaryStatus::ReadOnlyFileSystem
                                            : TemporaryStatus::Failed;
    }
    // Under Wine a rename goes by name, so the name is checked before it.
    BY_HANDLE_FILE_INFORMATION info;
    if (underWine_ && GetFileInformationByHandle(created, &info)) {
        temporary.identity = IdentityOf(info);
    }
    temporary.handle = FromHandle(created);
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

bool Win32FileSystem::FinishWriting(const TemporaryFile& temporary) {
    // WriteFile reports its errors as it returns; a flush, when asked for,
    // puts the new version on the disk before it replaces the old one.
    return !flush_ || FlushFileBuffers(ToHandle(temporary.handle)) != 0;
}

ReplaceStatus Win32FileSystem::ReplaceWithTemporary(const SourceFile& file,
                                                    TemporaryFile& temporary) {
    PathText path = JoinPath(file.home.path, file.name);
    // Until its handle closed, just now, the file was shut to writers and to
    // anyone deleting or renaming it; what is left to see is a change since.
    if (std::optional<ReplaceStatus> changed = CheckStillAsRead(path, file.facts)) {
        return *changed;
    }
    // Wine renames by the name the handle was opened with, whatever file now
    // holds it: under the lock, the name must still hold the file this run made.
    if (underWine_ && !NameHolds(JoinPath(file.home.path, temporary.name), temporary.identity)) {
        return ReplaceStatus::Changed;
    }
    if (temporary.standIn != kNoHandle) return ReplaceOnSmbNetFs(file, temporary);
    if (!Retrying(Win32Call::Rename, [&] { return Rename(temporary.handle, path); })) {
        Win32Refusal refusal{static_cast<uint32_t>(GetLastError())};
        return IsBrief(Win32Call::Rename, refusal) ? ReplaceStatus::Held : ReplaceStatus::Failed;
    }
    CloseHandle(ToHandle(temporary.handle));
    return ReplaceStatus::Replaced;
}

std::optional<ReplaceStatus> Win32FileSystem::CheckStillAsRead(const PathText& path,
                                                               const FileFacts& read) {
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (!Retrying(Win32Call::Check, [&] {
            return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &now) != 0;
        })) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return ReplaceStatus::Changed;
        return IsHeld(error) ? ReplaceStatus::Held : ReplaceStatus::Failed;
    }
    uint64_t size = (static_cast<uint64_t>(now.nFileSizeHigh) << 32) | now.nFileSizeLow;
    bool same =
        size == read.size && Ticks(now.ftLastWriteTime) == read.modified &&
        Ticks(now.ftCreationTime) == read.created &&
        (now.dwFileAttributes & ~kVolatileAttributes) == (read.attributes & ~kVolatileAttributes);
    if (same) return std::nullopt;
    return ReplaceStatus::Changed;
}

bool Win32FileSystem::Rename(FileHandle temporary, const PathText& target) {
    // POSIX semantics replace a file that another program holds with delete
    // sharing, as indexers and preview panes do; Windows before 10 and some
    // file systems refuse them, once for the run.
    if (!posixRenameRefused_.load(std::memory_order_relaxed)) {
        if (RenameThrough(ToHandle(temporary), target, true, true)) return true;
        if (!IsUnsupported(GetLastError())) return false;
        posixRenameRefused_.store(true, std::memory_order_relaxed);
    }
    return RenameThrough(ToHandle(temporary), target, true, false);
}

ReplaceStatus Win32FileSystem::ReplaceOnSmbNetFs(const SourceFile& file, TemporaryFile& temporary) {
    PathText path = JoinPath(file.home.path, file.name);
    PathText made = JoinPath(file.home.path, temporary.name);
    PathText aside = JoinPath(temporary.standInPath, temporary.name);
    HandleGuard standIn(ToHandle(std::exchange(temporary.standIn, kNoHandle)));
    // Closed, its lock with it, now that it is checked: smbnetfs renames no
    // open file. Renamed through the stand-in, which removes the file renamed
    // over before it renames: first into the stand-in's folder, where no
    // other run looks, so that the file is there for certain when the
    // question file goes. A refusal while FUSE lets go of it is waited for.
    CloseHandle(ToHandle(std::exchange(temporary.handle, kNoHandle)));
    auto rename = [&](const PathText& target, bool replace) {
        return Retrying(Win32Call::Rename,
                        [&] { return RenameThrough(standIn.get(), target, replace, false); });
    };
    auto failure = [](DWORD error) {
        SetLastError(error);
        return IsBrief(Win32Call::Rename, Win32Refusal{error}) ? ReplaceStatus::Held
                                                               : ReplaceStatus::Failed;
    };
    if (!rename(aside, false)) {
        DWORD error = GetLastError();
        // Taken for a leftover, and removed, since its lock ended.
        if (!NameHolds(made, temporary.identity)) return ReplaceStatus::TakenByAnotherRun;
        RemoveOnceLetGo(made, temporary.identity);
        return failure(error);
    }
    // What the name held may be another run's, put there after it took this
    // one's for a leftover: it goes back, and the question file stays. The
    // stand-in's own handle lists its folder.
    if (!ListsAs(standIn.get(), temporary.name, temporary.identity)) {
        rename(made, false);
        return ReplaceStatus::TakenByAnotherRun;
    }
    if (rename(path, true)) return ReplaceStatus::Replaced;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError())) {
        // Removed and not replaced: the new version, the only copy left,
        // goes back to the temporary name, where the next run leaves it.
        rename(made, false);
    } else {
        RemoveOnceLetGo(aside, temporary.identity);  // refused before anything changed
    }
    return failure(error);
}

bool Win32FileSystem::RemoveOnceLetGo(const PathText& path, const FileIdentity& identity) {
    // Asked again while the file is still there: Wine removes a file when
    // its last handle closes and tells nothing of a refusal, and smbnetfs
    // refuses while FUSE has not yet let go of the file closed just before.
    return Retrying(Win32Call::RemoveLeftover, [&] {
        if (!NameHolds(path, identity)) return true;  // gone, or another's now
        DeleteFileW(path.c_str());
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
            IsMissing(GetLastError())) {
            return true;
        }
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    });
}

void Win32FileSystem::DiscardTemporary(const SourceFile& file, const TemporaryFile& temporary) {
    if (temporary.standIn != kNoHandle) {
        // Removed once closed: Wine removes a file marked for deletion while
        // it still holds it open, which smbnetfs refuses.
        CloseHandle(ToHandle(temporary.handle));
        RemoveOnceLetGo(JoinPath(file.home.path, temporary.name), temporary.identity);
        CloseHandle(ToHandle(temporary.standIn));
        return;
    }
    // Through the handle: only the file this run made goes, whatever has its name now.
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(ToHandle(temporary.handle), FileDispositionInfo, &disposition,
                               sizeof disposition);
    CloseHandle(ToHandle(temporary.handle));
}

void Win32FileSystem::RemoveLeftover(const FolderHandle& folder, const PathText& name) {
    // One try: one held now is waited for, if at all, when the file is written.
    if (InjectedRefusal(Win32Call::RemoveLeftover).error != 0) return;
    ClearLeftover(JoinPath(folder.path, TemporaryName(name)));
}

bool Win32FileSystem::OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                                       const FolderHandle& like, FolderHandle& folder, bool& made) {
    PathText path = JoinPath(parent.path, name);
    // Made by another worker meanwhile is as good as made here.
    made = CreateDirectoryW(path.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // Opened as a listed folder: a link or junction at the name is refused.
    if (!OpenSubfolder(parent, FolderEntry{name, false, FileIdentity()}, folder)) return false;
    const bool standsFor = like.handle != kNoHandle || !like.path.empty();
    if (made && standsFor && !KeepFolderFacts(like, folder)) {
        CloseFolder(folder);
        return false;
    }
    return true;
}

bool Win32FileSystem::SpellsName(const FolderHandle& folder, const PathText& name) {
    // A search with a wildcard lists the entries as the folder spells them;
    // one for the name alone may give it back as asked (Wine).
    WIN32_FIND_DATAW found;
    PathText pattern = JoinPath(folder.path, name + L"*");
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool spelled = false;
    do {
        spelled = name == found.cFileName;
    } while (!spelled && FindNextFileW(search, &found));
    FindClose(search);
    return spelled;
}

bool Win32FileSystem::KeepFolderFacts(const FolderHandle& like, const FolderHandle& folder) {
    DWORD attributes = GetFileAttributesW(like.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    DWORD kept = attributes & kKeptAttributes;
    if (kept != 0 && !SetFileAttributesW(folder.path.c_str(), kept)) return false;
    // Its access list, where it has one of its own: each of the two folders
    // opened anew for what a folder's handle of the walk may not do.
    HandleGuard source(CreateFileW(like.path.c_str(), READ_CONTROL, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source.valid()) return false;
    constexpr DWORD kWrite = READ_CONTROL | WRITE_DAC;
    HandleGuard made(CreateFileW(folder.path.c_str(), kWrite | WRITE_OWNER, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!made.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
        made.Reset(CreateFileW(folder.path.c_str(), kWrite, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    return made.valid() && KeepSecurityWhereHeld(FromHandle(source.get()), FromHandle(made.get()));
}

void Win32FileSystem::KeepFolderTime(const FolderHandle& /*like*/, const FolderHandle& /*folder*/) {
    // A folder's time is not kept: the walk learns none when it opens one.
}

void Win32FileSystem::ClearCopyLeftovers(const FolderHandle& folder, const PathText& name) {
    PathText temporary = TemporaryName(name);
    PathText parked = ParkedBackupName(name);
    std::vector<PathText> leftovers;
    // Runs of version 1.0.0.1 named theirs with a salt, which only the listing tells.
    WIN32_FIND_DATAW found;
    PathText pattern = JoinPath(folder.path, AppendToPath(name, "_*"));
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        PathText entry = found.cFileName;
        if (IsSameName(entry.c_str(), temporary) || IsSameName(entry.c_str(), parked) ||
            IsSaltedCopyName(entry, name)) {
            leftovers.push_back(std::move(entry));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    PathText restoreTo = JoinPath(folder.path, name);
    for (const PathText& leftover : leftovers) {
        bool isParked = IsSameName(leftover.c_str(), parked);
        ClearLeftover(JoinPath(folder.path, leftover), isParked ? &restoreTo : nullptr);
    }
}

CopyStatus Win32FileSystem::StoreCopy(const FolderHandle& folder, const PathText& name,
                                      const SourceFile& file, const char* bytes, size_t count,
                                      BackupCopy& copy) {
    PathText stagedPath = JoinPath(folder.path, TemporaryName(name));
    // On smbnetfs the copy, held open while it is put in place, could not be
    // renamed: no backup is kept there.
    if (underWine_ && OnSmbNetFsUnderWine(stagedPath)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return CopyStatus::Failed;
    }
    TemporaryFile staged;
    // Held from its creation on, as the course's temporary file is: the name
    // is also what keeps two runs from storing at one backup's name at once.
    switch (CreateTemporaryAt(stagedPath, file.facts.attributes, staged)) {
        case TemporaryStatus::Created:
            break;
        case TemporaryStatus::HeldByAnotherRun:
            return CopyStatus::HeldByAnotherRun;
        default:
            return CopyStatus::Failed;
    }
    HandleGuard made(ToHandle(staged.handle));
    copy = BackupCopy();
    BY_HANDLE_FILE_INFORMATION info;
    CopyStatus placed = CopyStatus::Failed;
    if (GetFileInformationByHandle(made.get(), &info) &&
        Win32FileSystem::Write(staged.handle, bytes, count) &&
        Win32FileSystem::FinishWriting(staged) && KeepBackupMetadata(file, staged, stagedPath)) {
        copy.identity = IdentityOf(info);
        placed = PlaceCopy(folder, name, made.get(), stagedPath, copy);
    }
    if (placed != CopyStatus::Stored) {
        DWORD error = GetLastError();
        // Through the handle: only the file this run made goes.
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(made.get(), FileDispositionInfo, &disposition,
                                   sizeof disposition);
        SetLastError(error);
        return placed;
    }
    copy.handle = FromHandle(made.release());
    return CopyStatus::Stored;
}

CopyStatus Win32FileSystem::PlaceCopy(const FolderHandle& folder, const PathText& name, HANDLE made,
                                      const PathText& stagedPath, BackupCopy& copy) {
    PathText path = JoinPath(folder.path, name);
    PathText parked = JoinPath(folder.path, ParkedBackupName(name));
    auto rename = [&](HANDLE handle, const PathText& target) {
        return Retrying(Win32Call::Rename,
                        [&] { return RenameThrough(handle, target, false, false); });
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Wine renames by the name the handle was opened with, whatever file now holds it.
        if (underWine_ && !NameHolds(stagedPath, copy.identity))
            return CopyStatus::HeldByAnotherRun;
        // The backup there is held too, so that once it is moved aside no
        // other run takes it for a leftover; one another run holds is that
        // run's copy, or the backup it displaced.
        HandleGuard previous(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
        if (!previous.valid()) {
            DWORD error = GetLastError();
            if (IsHeld(error)) return CopyStatus::HeldByAnotherRun;
            if (!IsMissing(error)) return CopyStatus::Failed;
            if (rename(made, path)) {
                copy.placing = CopyPlacing::Fresh;
                return CopyStatus::Stored;
            }
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;  // one came meanwhile
            return CopyStatus::Failed;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(previous.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return CopyStatus::Failed;
        }
        if (!LockWhole(previous.get())) {
            return GetLastError() == ERROR_LOCK_VIOLATION ? CopyStatus::HeldByAnotherRun
                                                          : CopyStatus::Failed;
        }
        copy.previousIdentity = IdentityOf(info);
        // Windows exchanges no two names: the backup there goes aside, the
        // copy takes its name, and the next run puts back one left aside
        // where its name is free.
        if (!rename(previous.get(), parked)) {
            return GetLastError() == ERROR_ALREADY_EXISTS ? CopyStatus::HeldByAnotherRun
                                                          : CopyStatus::Failed;
        }
        if (!rename(made, path)) {
            DWORD error = GetLastError();
            rename(previous.get(), path);
            SetLastError(error);
            return CopyStatus::Failed;
        }
        copy.placing = CopyPlacing::Parked;
        copy.previous = FromHandle(previous.release());
        return CopyStatus::Stored;
    }
    return CopyStatus::Failed;
}

bool Win32FileSystem::KeepCopy(const FolderHandle& /*folder*/, const PathText& /*name*/,
                               BackupCopy& copy) {
    if (copy.placing == CopyPlacing::Fresh || copy.previous == kNoHandle) return true;
    // Through its handle: only the backup displaced goes.
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(ToHandle(copy.previous), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

bool Win32FileSystem::TakeBackCopy(const FolderHandle& folder, const PathText& name,
                                   BackupCopy& copy) {
    PathText path = JoinPath(folder.path, name);
    // Wine deletes by the name the handle was opened with: only the copy made goes.
    if (underWine_ && !NameHolds(path, copy.identity)) return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(ToHandle(copy.handle), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        return false;
    }
    // The name is free once the copy's last handle is closed.
    CloseHandle(ToHandle(copy.handle));
    copy.handle = kNoHandle;
    if (copy.placing != CopyPlacing::Parked) return true;
    return Retrying(Win32Call::Rename,
                    [&] { return RenameThrough(ToHandle(copy.previous), path, false, false); });
}

void Win32FileSystem::CloseCopy(BackupCopy& copy) {
    if (copy.handle != kNoHandle) CloseHandle(ToHandle(copy.handle));
    if (copy.previous != kNoHandle) CloseHandle(ToHandle(copy.previous));
    copy.handle = kNoHandle;
    copy.previous = kNoHandle;
}

namespace {

// Whether `path`, a link, leads to a file.
bool LeadsToFile(const PathText& path) {
    HandleGuard target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return target.valid() && GetFileInformationByHandle(target.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The length of the root that begins a final path: "\\?\C:\" or
// "\\?\UNC\server\share"; 0 where it is neither.
size_t RootLength(const PathText& path) {
    if (path.compare(0, kLongUncPrefix.size(), kLongUncPrefix) == 0) {
        size_t server = path.find(kPathSeparator, kLongUncPrefix.size());
        if (server == PathText::npos) return 0;
        size_t share = path.find(kPathSeparator, server + 1);
        return share == PathText::npos ? path.size() : share;
    }
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0 &&
        path.size() >= kLongPrefix.size() + 3 && path[kLongPrefix.size() + 1] == L':') {
        return kLongPrefix.size() + 3;
    }
    return 0;
}

}  // namespace

NameFound Win32FileSystem::FindFile(const FolderHandle& folder, const PathText& name,
                                    const ListedFile* listed, PathText& /*found*/) {
    if (listed != nullptr && listed->namesKept) {
        for (const ListedName& entry : listed->names) {
            if (IsSameName(entry.name.c_str(), name) &&
                (entry.plainFile || LeadsToFile(JoinPath(folder.path, entry.name)))) {
                return NameFound::Exact;
            }
        }
        return NameFound::Absent;
    }
    PathText path = JoinPath(folder.path, name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return NameFound::Absent;
    }
    // A link is there only if it leads to a file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || LeadsToFile(path)) {
        return NameFound::Exact;
    }
    return NameFound::Absent;
}

bool Win32FileSystem::OpenParent(const FolderHandle& folder, FolderHandle& parent) {
    // A link's target's folder has no handle of its own, and a path already final.
    PathText path = folder.path;
    if (folder.handle != kNoHandle && !FinalPath(ToHandle(folder.handle), path)) return false;
    size_t root = RootLength(path);
    if (root == 0) return false;
    size_t separator = path.rfind(kPathSeparator);
    if (path.size() <= root || separator == PathText::npos || separator < root) {
        path.resize(std::min(path.size(), root));
    } else {
        path.erase(std::max(separator, root));
    }
    if (path.back() == L':') path += kPathSeparator;
    // Only looked at: a folder the user may not list still tells its identity.
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return FillFolder(opened, path, FolderRoute::Chosen, FileIdentity(), parent);
}

bool Win32FileSystem::KeepInPlace(FolderHandle& folder) {
    // By its own path, links resolved, so that no link on the way is taken
    // again; and held: renaming the folder, or putting a link in its place,
    // needs a handle with DELETE access, which this one's sharing refuses.
    // Opened again, it must be the folder already open.
    PathText path;
    if (!FinalPath(ToHandle(folder.handle), path)) return false;
    HandleGuard kept(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!kept.valid() || !GetFileInformationByHandle(kept.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        FolderIdentityOf(kept.get(), info) != folder.identity) {
        return false;
    }
    CloseHandle(ToHandle(folder.handle));
    folder.handle = FromHandle(kept.release());
    folder.path = std::move(path);
    return true;
}

bool Win32FileSystem::LastFailureWasExhaustion() const {
    DWORD error = GetLastError();
    return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
           error == ERROR_OUTOFMEMORY || error == ERROR_NO_SYSTEM_RESOURCES;
}
