// The POSIX backend's replacement of a question file: its temporary file,
// the exchange or the rename, and leftovers.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "convert/files/posix_backend.h"
#include "convert/files/posix_file_system.h"

using namespace posix_files;

namespace {

// The same file, with the same content as when it was read. The status change
// time is left out: the exchange that puts a file in place changes it.
bool IsVersionRead(const struct stat& now, const FileFacts& read) {
    return IdentityOf(now) == read.identity && static_cast<uint64_t>(now.st_size) == read.size &&
           Nanoseconds(now.st_mtim) == read.modified;
}

// Whether the flags learned when the file or folder was opened, or asked for
// now where its file system told none, forbid replacing: they would fail the
// replacement, or the removal of what it leaves.
bool ForbidsReplacing(Learned learned, int fd) {
    if (learned != Learned::Unknown) return learned == Learned::Yes;
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// What becomes of a leftover once it is known to be no live run's: it goes,
// or, given `restoreTo` where that name is free, goes back there.
bool SettleLeftover(int home, const char* name, const char* restoreTo, bool onSmbNetFs = false) {
    if (restoreTo != nullptr) {
        struct stat taken;
        if (fstatat(home, restoreTo, &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            return RenameUnlessTaken(home, name, restoreTo) || errno == ENOENT;
        }
    }
    auto remove = [&] { return unlinkat(home, name, 0); };
    return (onSmbNetFs ? AgainWhileHeld(remove) : remove()) == 0 || errno == ENOENT;
}

// The mode the temporary file is made with. Until it is complete nobody but
// the running user may write it, and nobody may read it who cannot read the
// file: one that anybody may read, by its mode and with no access list, is
// read as it will be; any other is made for the running user alone. Its own
// mode, special bits and all, comes once it is complete (KeepMetadata), where
// it is not this already.
mode_t ModeWhileWritten(const FileFacts& facts, bool fileHasAttributes) {
    constexpr mode_t kAnybodyReads = S_IRGRP | S_IROTH;
    mode_t mode = static_cast<mode_t>(facts.attributes);
    if (fileHasAttributes || (mode & kAnybodyReads) != kAnybodyReads) return 0600;
    return (mode & 0755) | S_IRUSR | S_IWUSR;
}

// Whether the file open at `fd` has lost its last name.
bool WasRemoved(int fd) {
    struct stat facts;
    return fstat(fd, &facts) == 0 && facts.st_nlink == 0;
}

// Whether `file`'s name in its home still names the version that was read,
// unchanged, its status change time included.
bool IsUnchanged(int home, const SourceFile& file) {
    struct stat now;
    return fstatat(home, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           IsVersionRead(now, file.facts) && Nanoseconds(now.st_ctim) == file.facts.changed;
}

TemporaryStatus FromCreation(Creation creation) {
    switch (creation) {
        case Creation::Created:
            return TemporaryStatus::Created;
        case Creation::NameTaken:
        case Creation::Lost:
            return TemporaryStatus::HeldByAnotherRun;
        case Creation::ReadOnlyFileSystem:
            return TemporaryStatus::ReadOnlyFileSystem;
        case Creation::Failed:
            break;
    }
    return TemporaryStatus::Failed;
}

}  // namespace

namespace posix_files {

bool LockWhole(int fd, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

bool IsLockedByAnother(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool RenameUnlessTaken(int home, const char* from, const char* to) {
    if (renameat2(home, from, home, to, RENAME_NOREPLACE) == 0) return true;
    if (!IsFlagRefused(errno)) return false;
    struct stat taken;
    if (fstatat(home, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(home, from, home, to) == 0;
}

Leftover RemoveLeftoverAt(int home, const char* name, bool onSmbNetFs, const char* restoreTo) {
    struct stat looked;
    if (fstatat(home, name, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Leftover::Gone : Leftover::Failed;
    }
    if (S_ISDIR(looked.st_mode)) return Leftover::Failed;
    // A link, a FIFO or a device at that name is no run's file: it goes unopened.
    if (!S_ISREG(looked.st_mode)) {
        return SettleLeftover(home, name, restoreTo, onSmbNetFs) ? Leftover::Gone
                                                                 : Leftover::Failed;
    }
    Descriptor leftover(
        openat(home, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (leftover.get() < 0) {
        // Gone, or a link put in its place, meanwhile: look again.
        return errno == ENOENT || errno == ELOOP ? Leftover::Gone : Leftover::Failed;
    }
    struct stat opened;
    if (fstat(leftover.get(), &opened) != 0) return Leftover::Failed;
    if (IdentityOf(opened) != IdentityOf(looked)) return Leftover::Gone;  // look again
    // A live run's lock, of either build, or a lock by flock, as runs made
    // before the open-file-description locks took theirs; a read lock only,
    // for the descriptor cannot write.
    if (!LockWhole(leftover.get(), F_RDLCK)) {
        return IsLockConflict(errno) ? Leftover::HeldByAnotherRun : Leftover::Failed;
    }
    if (IsLockedByAnother(leftover.get())) return Leftover::HeldByAnotherRun;
    if (flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Leftover::HeldByAnotherRun : Leftover::Failed;
    }
    struct stat named;
    if (fstatat(home, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        IdentityOf(named) != IdentityOf(opened)) {
        return Leftover::Gone;  // replaced meanwhile: look again
    }
    if (onSmbNetFs) leftover.Reset(-1);
    return SettleLeftover(home, name, restoreTo, onSmbNetFs) ? Leftover::Gone : Leftover::Failed;
}

Creation CreateLocked(int home, TemporaryFile& made, mode_t mode) {
    Descriptor created(openat(home, made.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (created.get() < 0) {
        if (errno == EEXIST) return Creation::NameTaken;
        return errno == EROFS ? Creation::ReadOnlyFileSystem : Creation::Failed;
    }
    if (!LockWhole(created.get(), F_WRLCK)) return Creation::Lost;
    struct stat opened;
    if (fstat(created.get(), &opened) != 0) return Creation::Failed;
    made.identity = IdentityOf(opened);
    made.owner = opened.st_uid;
    made.group = opened.st_gid;
    made.mode = static_cast<uint32_t>(opened.st_mode & 07777);
    made.handle = created.release();
    return Creation::Created;
}

Creation CreateLockedClearingLeftover(int home, TemporaryFile& made, mode_t mode, bool onSmbNetFs) {
    Creation creation = CreateLocked(home, made, mode);
    if (creation != Creation::NameTaken) return creation;
    switch (RemoveLeftoverAt(home, made.name.c_str(), onSmbNetFs)) {
        case Leftover::HeldByAnotherRun:
            return Creation::NameTaken;
        case Leftover::Failed:
            return Creation::Failed;
        case Leftover::Gone:
            break;
    }
    return CreateLocked(home, made, mode);
}

bool NameHolds(int home, const PathText& name, const FileIdentity& identity) {
    struct stat named;
    return fstatat(home, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(named) == identity;
}

bool IsOurs(int home, const TemporaryFile& made) {
    return NameHolds(home, made.name, made.identity);
}

}  // namespace posix_files

ReplaceAccess PosixFileSystem::CheckReplaceable(SourceFile& file) {
    int home = ToFd(file.home.handle);
    // The flags first: the permission check refuses an immutable file too
    // (EPERM), and would name it for want of permission.
    if (ForbidsReplacing(file.forbidsReplacing, ToFd(file.handle))) {
        return ReplaceAccess::FileImmutable;
    }
    if (ForbidsReplacing(file.home.forbidsReplacing, home)) return ReplaceAccess::FolderForbids;
    if (faccessat(home, file.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno == EROFS ? ReplaceAccess::ReadOnlyFileSystem
                              : ReplaceAccess::NoWritePermission;
    }
    return ReplaceAccess::Allowed;
}

TemporaryStatus PosixFileSystem::CreateTemporary(const SourceFile& file, TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    temporary.name = TemporaryName(file.name);
    temporary.holdsWriteErrors = file.home.holdsWriteErrors;
    // Asked before the creation, for it decides the mode the file is made with.
    bool fileHasAttributes = HasExtendedAttributes(ToFd(file.handle), file.home);
    temporary.fileHasAttributes = Told(fileHasAttributes);
    mode_t mode = ModeWhileWritten(file.facts, fileHasAttributes);
    return FromCreation(
        CreateLockedClearingLeftover(home, temporary, mode, file.home.onSmbNetFs == Learned::Yes));
}

bool PosixFileSystem::Write(FileHandle temporary, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(ToFd(temporary), bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool PosixFileSystem::FinishWriting(const TemporaryFile& temporary) {
    int fd = ToFd(temporary.handle);
    // The data on the disk first: flushed, it also reports every held-back error.
    if (flush_) return FlushToDisk(fd, false);
    // Network file systems report held-back write errors on close; closing a
    // duplicate learns of them while the descriptor, and its lock, stay. A
    // local one reports them as it writes, and its workers are spared two
    // changes of the process's descriptor table.
    Learned holds = temporary.holdsWriteErrors;
    if (holds == Learned::No || (holds == Learned::Unknown && !IsOnNetwork(fd))) return true;
    int duplicate = dup(fd);
    return duplicate >= 0 && close(duplicate) == 0;
}

ReplaceStatus PosixFileSystem::ReplaceWithTemporary(const SourceFile& file,
                                                    TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    const char* name = temporary.name.c_str();
    // The version read is locked from before the exchange until it is removed
    // or put back, so that while it sits at the temporary name no other run
    // takes it for a leftover. Shared: another program's exclusive lock says
    // the file is in use. Programs lock by either call, and on Linux the two
    // kinds do not meet: flock as well, which runs before these locks see.
    if (!LockWhole(ToFd(file.handle), F_RDLCK)) {
        return IsLockConflict(errno) ? ReplaceStatus::Held : ReplaceStatus::Failed;
    }
    if (flock(ToFd(file.handle), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? ReplaceStatus::Held : ReplaceStatus::Failed;
    }
    // A change seen now needs no exchange undone; what lands after this is
    // caught by the check after the exchange.
    if (!IsOurs(home, temporary)) {
        return WasRemoved(ToFd(temporary.handle)) ? ReplaceStatus::TakenByAnotherRun
                                                  : ReplaceStatus::Changed;
    }
    if (!IsUnchanged(home, file)) return ReplaceStatus::Changed;
    if (renameat2(home, name, home, file.name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return ReplaceStatus::Changed;  // removed meanwhile
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ReplaceStatus::Failed;
        return ReplaceByRename(file, temporary);
    }
    AfterExchange();
    struct stat out;
    if (fstatat(home, name, &out, AT_SYMLINK_NOFOLLOW) == 0 && IsVersionRead(out, file.facts)) {
        // The version read came out, the new one went in: the old version
        // goes. A save renamed over the file since stays where it is, as one
        // a moment later would; a run cut short here leaves the old version
        // to the next run as a leftover.
        unlinkat(home, name, 0);
        close(ToFd(temporary.handle));
        // The new name on the disk too; a folder open only for search cannot be flushed.
        if (flush_) FlushToDisk(home, true);
        return ReplaceStatus::Replaced;
    }
    // Something else came out, an edit that landed just before the exchange:
    // it goes back in place, unless something has taken the name since (an
    // editor's save), which stays, as what came out does.
    if (NameHolds(home, file.name, temporary.identity)) {
        renameat2(home, name, home, file.name.c_str(), RENAME_EXCHANGE);
    }
    return ReplaceStatus::Changed;
}

ReplaceStatus PosixFileSystem::ReplaceByRename(const SourceFile& file,
                                               const TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    auto rename = [&] { return renameat(home, temporary.name.c_str(), home, file.name.c_str()); };
    if (file.home.onSmbNetFs != Learned::Yes) {
        if (rename() != 0) return ReplaceStatus::Failed;
    } else {
        // smbnetfs renames no open file, and removes the file renamed over
        // before it finds the new one open: both are let go first, with
        // their locks, now that both are checked.
        if (!LetGo(ToFd(temporary.handle)) || !LetGo(ToFd(file.handle))) {
            return ReplaceStatus::Failed;
        }
        // Still refused: another program holds the file open.
        if (AgainWhileHeld(rename) != 0) {
            return errno == EBUSY ? ReplaceStatus::Held : ReplaceStatus::Failed;
        }
    }
    close(ToFd(temporary.handle));
    if (flush_) FlushToDisk(home, true);
    return ReplaceStatus::Replaced;
}

void PosixFileSystem::DiscardTemporary(const SourceFile& file, const TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    // Only our own file goes, whatever has taken the name since.
    bool ours = IsOurs(home, temporary);
    if (file.home.onSmbNetFs == Learned::Yes) {
        // Removed once closed, as smbnetfs removes no open file; for the same
        // reason whatever another run has put at the name since, open, stays.
        close(ToFd(temporary.handle));
        if (ours) AgainWhileHeld([&] { return unlinkat(home, temporary.name.c_str(), 0); });
        return;
    }
    if (ours) unlinkat(home, temporary.name.c_str(), 0);
    close(ToFd(temporary.handle));
}

void PosixFileSystem::RemoveLeftover(const FolderHandle& folder, const PathText& name) {
    PathText temporaryName = TemporaryName(name);
    RemoveLeftoverAt(ToFd(folder.handle), temporaryName.c_str(), folder.onSmbNetFs == Learned::Yes);
}
