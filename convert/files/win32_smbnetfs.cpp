// The Win32 backend's replacement of a question file on a share mounted
// through smbnetfs, under Wine: through a folder that stands in for the
// temporary file, since neither can rename or remove a file held open.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

namespace {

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
    PathText pattern = JoinPath(folderPath, AppendToPath(temporaryName, "_*"));
    return AnyFound(pattern, [&](const WIN32_FIND_DATAW& found) {
        PathText entry = found.cFileName;
        size_t digits = temporaryName.size() + 1;
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               entry.size() == digits + 16 && entry[digits - 1] == L'_' &&
               std::all_of(
                   entry.begin() + static_cast<std::ptrdiff_t>(digits), entry.end(),
                   [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
    });
}

// How long another run's stand-in is waited for before what it stands
// beside is taken for a leftover: longer than a run takes to rename its file.
constexpr ULONGLONG kStandInWait = 1000;

// Whether the open folder lists `name` as the file of `identity`: told
// without opening the file, which smbnetfs would then refuse to rename for
// a moment.
bool ListsAs(HANDLE folder, const PathText& name, const FileIdentity& identity) {
    if (!identity.known()) return false;
    alignas(8) unsigned char buffer[4096];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            PathText listed(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            if (IsSameName(listed.c_str(), name)) {
                // An IndexOf identity: one folder's files share their volume.
                return (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       static_cast<uint64_t>(entry.FileId.QuadPart) == identity.index;
            }
            if (entry.NextEntryOffset == 0) break;
            at += entry.NextEntryOffset;
        }
    }
    return false;
}
}  // namespace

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
    if (!placed) return NotCreated(&hold, GetLastError());
    TemporaryStatus status = CreateTemporaryAt(path, file.facts.attributes, temporary);
    if (status == TemporaryStatus::Created) {
        temporary.standIn = FromHandle(standIn.release());
        temporary.standInPath = std::move(parked);
    }
    return status;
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
