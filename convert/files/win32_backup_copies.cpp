// The Win32 backend's backups: their folders, and each copy put in place,
// kept or taken back.

#include <windows.h>

#include <utility>
#include <vector>

#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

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
    return AnyFound(JoinPath(folder.path, name + L"*"),
                    [&](const WIN32_FIND_DATAW& found) { return name == found.cFileName; });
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
    AnyFound(JoinPath(folder.path, AppendToPath(name, "_*")), [&](const WIN32_FIND_DATAW& found) {
        PathText entry = found.cFileName;
        if (IsSameName(entry.c_str(), temporary) || IsSameName(entry.c_str(), parked) ||
            IsSaltedCopyName(entry, name)) {
            leftovers.push_back(std::move(entry));
        }
        return false;
    });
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
        // Under Wine, the form NameHolds compares; nothing else looks at it.
        copy.identity = underWine_ ? staged.identity : IdentityOf(info);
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
