// The POSIX backend's backups: their folders, and each copy put in place,
// kept or taken back.

#include <attr/libattr.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/files/posix_backend.h"
#include "convert/files/posix_file_system.h"

using namespace posix_files;

namespace {

// Of a folder's extended attributes, its access lists alone: what a restore needs.
int IsAccessList(const char* name, struct error_context* /*context*/) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

}  // namespace

bool PosixFileSystem::OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                                       const FolderHandle& like, FolderHandle& folder, bool& made) {
    int at = ToFd(parent.handle);
    const bool standsFor = like.handle != kNoHandle;
    made = false;
    int fd = OpenFolderAt(at, name.c_str(), false);
    if (fd < 0 && errno == ENOENT) {
        // For the running user alone until it has the course folder's facts.
        // Made by another worker meanwhile is as good as made here.
        made = mkdirat(at, name.c_str(), standsFor ? 0700 : 0777) == 0;
        if (!made && errno != EEXIST) return false;
        // Its entry on the disk before anything inside it counts.
        if (flush_ && !FlushToDisk(at, true)) return false;
        fd = OpenFolderAt(at, name.c_str(), false);
    }
    if (fd < 0 || !FillFolder(fd, folder, &parent)) return false;
    if (made && standsFor && !KeepFolderFacts(like, folder)) {
        CloseFolder(folder);
        return false;
    }
    return true;
}

bool PosixFileSystem::SpellsName(const FolderHandle& folder, const PathText& name) {
    // A descriptor of its own: others may be listing through the folder's.
    Descriptor own(openat(ToFd(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool spelled = false;
    if (own.get() < 0) return false;
    ForEachEntry(own.get(), [&](const char* entry, unsigned char /*type*/) {
        if (name == entry) spelled = true;
    });
    return spelled;
}

bool PosixFileSystem::KeepFolderFacts(const FolderHandle& like, const FolderHandle& folder) {
    int fd = ToFd(folder.handle);
    // A user may not give a folder away: it stays theirs, and none of the
    // special bits go with it.
    bool ownerKept = true;
    if ((folder.owner != like.owner || folder.group != like.group) &&
        fchown(fd, like.owner, like.group) != 0) {
        if (!IsRefusedByFileSystem(errno)) return false;
        ownerKept = false;
    }
    if (HasExtendedAttributes(ToFd(like.handle), like) &&
        attr_copy_fd(".", ToFd(like.handle), ".", fd, IsAccessList, nullptr) != 0 &&
        !IsUnsupportedHere(errno)) {
        return false;
    }
    mode_t mode = static_cast<mode_t>(like.mode & (ownerKept ? 07777 : 0777));
    if (fchmod(fd, mode) != 0 && !IsRefusedByFileSystem(errno)) return false;
    // A mode that shuts the running user out would fail every backup below
    // it: such a folder keeps the owner's write and search for the run.
    // Asked only where the mode or the owner leaves it in doubt.
    uid_t user = geteuid();
    bool plainlyOpen = user == 0 || ((mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR) &&
                                     (!ownerKept || like.owner == user));
    if (!plainlyOpen && faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES &&
        fchmod(fd, mode | S_IWUSR | S_IXUSR) != 0) {
        return false;
    }
    return true;
}

void PosixFileSystem::KeepFolderTime(const FolderHandle& like, const FolderHandle& folder) {
    if (like.modified == 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, TimeOf(like.modified)};
    // Only the time is lost where it cannot be set.
    int refused = futimens(ToFd(folder.handle), times);
    (void)refused;
}

void PosixFileSystem::ClearCopyLeftovers(const FolderHandle& folder, const PathText& name) {
    int at = ToFd(folder.handle);
    PathText temporary = TemporaryName(name);
    PathText parked = ParkedBackupName(name);
    std::vector<PathText> leftovers;
    // Runs of version 1.0.0.1 named theirs with a salt, which only the listing tells.
    ForEachEntry(at, [&](const char* entry, unsigned char /*type*/) {
        if (temporary == entry || parked == entry || IsSaltedCopyName(entry, name)) {
            leftovers.emplace_back(entry);
        }
    });
    for (const PathText& leftover : leftovers) {
        RemoveLeftoverAt(at, leftover.c_str(), folder.onSmbNetFs == Learned::Yes,
                         leftover == parked ? name.c_str() : nullptr);
    }
}

CopyStatus PosixFileSystem::StoreCopy(const FolderHandle& folder, const PathText& name,
                                      const SourceFile& file, const char* bytes, size_t count,
                                      BackupCopy& copy) {
    int at = ToFd(folder.handle);
    TemporaryFile staged;
    staged.name = TemporaryName(name);
    staged.holdsWriteErrors = folder.holdsWriteErrors;
    // Held from its creation on, as the course's temporary file is: the name
    // is also what keeps two runs from storing at one backup's name at once.
    Creation creation =
        CreateLockedClearingLeftover(at, staged, 0600, folder.onSmbNetFs == Learned::Yes);
    if (creation == Creation::NameTaken || creation == Creation::Lost) {
        return CopyStatus::HeldByAnotherRun;
    }
    if (creation != Creation::Created) return CopyStatus::Failed;
    Descriptor made(ToFd(staged.handle));
    copy = BackupCopy();
    copy.identity = staged.identity;
    CopyStatus placed = CopyStatus::Failed;
    if (PosixFileSystem::Write(made.get(), bytes, count) &&
        PosixFileSystem::FinishWriting(staged) && KeepBackupMetadata(file, staged)) {
        placed = PlaceCopy(at, name, staged, copy);
    }
    if (placed != CopyStatus::Stored) {
        int error = errno;
        if (IsOurs(at, staged)) unlinkat(at, staged.name.c_str(), 0);
        errno = error;
        return placed;
    }
    copy.handle = made.release();
    // Not surely on the disk: the backup there before is better than one that may vanish.
    if (flush_ && !FlushToDisk(at, true)) {
        int error = errno;
        TakeBackCopy(folder, name, copy);
        CloseCopy(copy);
        errno = error;
        return CopyStatus::Failed;
    }
    return CopyStatus::Stored;
}

CopyStatus PosixFileSystem::PlaceCopy(int at, const PathText& name, const TemporaryFile& staged,
                                      BackupCopy& copy) {
    const char* temporary = staged.name.c_str();
    // Taken for a leftover by another run just before it was locked: the
    // name may hold that run's copy now.
    if (!IsOurs(at, staged)) return CopyStatus::HeldByAnotherRun;
    // Where there is no backup yet, in one step; a name taken is looked at.
    if (RenameUnlessTaken(at, temporary, name.c_str())) {
        copy.placing = CopyPlacing::Fresh;
        return CopyStatus::Stored;
    }
    if (errno != EEXIST) return CopyStatus::Failed;
    for (int attempt = 1; attempt <= kLookAttempts; ++attempt) {
        struct stat looked;
        if (fstatat(at, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return CopyStatus::Failed;
            if (RenameUnlessTaken(at, temporary, name.c_str())) {
                copy.placing = CopyPlacing::Fresh;
                return CopyStatus::Stored;
            }
            if (errno == EEXIST) continue;  // one came meanwhile: look again
            return CopyStatus::Failed;
        }
        if (S_ISDIR(looked.st_mode)) return CopyStatus::Failed;
        // The backup there is held too, so that once it is moved aside no
        // other run takes it for a leftover; one another run holds is that
        // run's copy, or the backup it displaced.
        Descriptor previous;
        if (S_ISREG(looked.st_mode)) {
            previous.Reset(openat(at, name.c_str(), kReadFlags));
            struct stat opened;
            if (previous.get() < 0 || fstat(previous.get(), &opened) != 0 ||
                IdentityOf(opened) != IdentityOf(looked)) {
                continue;  // replaced meanwhile: look again
            }
            if (!LockWhole(previous.get(), F_RDLCK)) {
                return IsLockConflict(errno) ? CopyStatus::HeldByAnotherRun : CopyStatus::Failed;
            }
            if (IsLockedByAnother(previous.get())) return CopyStatus::HeldByAnotherRun;
        }
        copy.previousIdentity = IdentityOf(looked);
        if (renameat2(at, temporary, at, name.c_str(), RENAME_EXCHANGE) == 0) {
            copy.placing = CopyPlacing::Exchanged;
            copy.previous = previous.release();
            return CopyStatus::Stored;
        }
        if (errno == ENOENT) continue;  // removed meanwhile
        if (!IsFlagRefused(errno)) return CopyStatus::Failed;
        // No exchange here (FAT, exFAT, some FUSE): the backup there goes
        // aside, the copy takes its name, and the next run puts back one
        // left aside where its name is free.
        PathText parked = ParkedBackupName(name);
        if (!RenameUnlessTaken(at, name.c_str(), parked.c_str())) {
            return errno == EEXIST ? CopyStatus::HeldByAnotherRun : CopyStatus::Failed;
        }
        if (!RenameUnlessTaken(at, temporary, name.c_str())) {
            int error = errno;
            RenameUnlessTaken(at, parked.c_str(), name.c_str());
            errno = error;
            return CopyStatus::Failed;
        }
        copy.placing = CopyPlacing::Parked;
        copy.previous = previous.release();
        return CopyStatus::Stored;
    }
    return CopyStatus::Failed;
}

bool PosixFileSystem::KeepCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) {
    int at = ToFd(folder.handle);
    PathText aside =
        copy.placing == CopyPlacing::Parked ? ParkedBackupName(name) : TemporaryName(name);
    // Only the backup displaced goes, whatever has taken its name since.
    if (copy.placing == CopyPlacing::Fresh || !NameHolds(at, aside, copy.previousIdentity)) {
        return true;
    }
    return unlinkat(at, aside.c_str(), 0) == 0 || errno == ENOENT;
}

bool PosixFileSystem::TakeBackCopy(const FolderHandle& folder, const PathText& name,
                                   BackupCopy& copy) {
    int at = ToFd(folder.handle);
    // Nothing of another's is undone: only the copy made goes.
    bool copyThere = NameHolds(at, name, copy.identity);
    bool done = true;
    switch (copy.placing) {
        case CopyPlacing::Fresh:
            done = !copyThere || unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT;
            break;
        case CopyPlacing::Exchanged: {
            PathText temporary = TemporaryName(name);
            if (!copyThere || !NameHolds(at, temporary, copy.previousIdentity)) break;
            if (renameat2(at, temporary.c_str(), at, name.c_str(), RENAME_EXCHANGE) == 0) {
                if (NameHolds(at, temporary, copy.identity)) unlinkat(at, temporary.c_str(), 0);
            } else {
                // Renamed over the copy, then: the backup there before is back all the same.
                done = renameat(at, temporary.c_str(), at, name.c_str()) == 0;
            }
            break;
        }
        case CopyPlacing::Parked: {
            PathText parked = ParkedBackupName(name);
            if (!NameHolds(at, parked, copy.previousIdentity)) break;
            done = copyThere ? renameat(at, parked.c_str(), at, name.c_str()) == 0
                             : RenameUnlessTaken(at, parked.c_str(), name.c_str());
            break;
        }
    }
    if (flush_) FlushToDisk(at, true);
    return done;
}

void PosixFileSystem::CloseCopy(BackupCopy& copy) {
    if (copy.handle != kNoHandle) close(ToFd(copy.handle));
    if (copy.previous != kNoHandle) close(ToFd(copy.previous));
    copy.handle = kNoHandle;
    copy.previous = kNoHandle;
}
