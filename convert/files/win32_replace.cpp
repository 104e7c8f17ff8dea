// The Win32 backend's replacement of a question file: its temporary file,
// the check that it is still the version read, the rename, and leftovers.

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

namespace {

// Attributes that say where a file's data lie or how it is pinned, which a
// sync client may change when the file is read; they are no change of content.
constexpr DWORD kVolatileAttributes = FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_ARCHIVE |
                                      0x00080000 /* PINNED */ | 0x00100000 /* UNPINNED */ |
                                      0x00040000 /* RECALL_ON_OPEN */ |
                                      0x00400000 /* RECALL_ON_DATA_ACCESS */;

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

// An error no retry waits on: a look that found what it needs to know.
constexpr DWORD kSettled = ERROR_CANCELLED;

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

}  // namespace

namespace win32_files {

TemporaryStatus NotCreated(const LeftoverHold* hold, DWORD error) {
    if (hold != nullptr) {
        switch (*hold) {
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

LeftoverHold ClearLeftover(const PathText& path, const PathText* restoreTo) {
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

}  // namespace win32_files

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
        return NotCreated(nameTaken ? &hold : nullptr, error);
    }
    // Under Wine a rename goes by name, so the name is checked before it.
    if (underWine_) temporary.identity = IndexOf(created);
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
