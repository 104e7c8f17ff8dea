#pragma once

// What the POSIX backend's files share, and nothing outside the backend
// includes: the descriptors' facts, the locks, the leftovers, the listing and
// the waits that more than one of them makes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "convert/files/file_system.h"
#include "convert/files/posix_descriptor.h"

namespace posix_files {

// Closes a directory stream on every return.
class DirectoryStream {
  public:
    explicit DirectoryStream(DIR* stream) : stream_(stream) {}
    ~DirectoryStream() {
        if (stream_ != nullptr) closedir(stream_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return stream_; }

  private:
    DIR* stream_;
};

// A question file put in place of another between the look and the open (an
// editor's save) is looked at again, this many times in all.
inline constexpr int kLookAttempts = 3;

// A question file is opened without waiting, should a FIFO ever be opened
// by name (where /proc is missing); on a regular file the flag changes
// nothing, and it stays.
inline constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

inline int ToFd(FileHandle handle) { return static_cast<int>(handle); }

inline int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline FileIdentity IdentityOf(const struct stat& facts) {
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(facts.st_dev);
    // Inode 0 does not occur for real files; keep the identity known all the same.
    identity.index = static_cast<uint64_t>(facts.st_ino);
    identity.indexHigh = 1;
    return identity;
}

inline Learned Told(bool yes) { return yes ? Learned::Yes : Learned::No; }

// Opens a folder for listing and for everything done inside it. A folder that
// may be searched but not read is still opened, for its files, where the
// system allows it.
int OpenFolderAt(int parent, const char* name, bool followLink);

// A folder just opened, with its identity and flags. Its file system is its
// parent's, asked once where the walk starts or crosses into another: both
// are open, so the same device number is the same file system.
bool FillFolder(int fd, FolderHandle& folder, const FolderHandle* parent);

// Whether a file system of `type` (statfs's f_type) may hold write errors
// back until the file is closed.
bool IsNetworkType(unsigned long type);

// Whether `fd` lies on a file system that may hold write errors back until
// the file is closed; when that cannot be told, it is taken to.
bool IsOnNetwork(int fd);

// Whether the file system of `type` that `fd` lies on is smbnetfs.
bool IsOnSmbNetFs(int fd, unsigned long type);

// Whether `folder` lies on smbnetfs: as learned when it was opened, else asked now.
bool OnSmbNetFs(const FolderHandle& folder);

// Calls `call` (0 on success) again while it answers EBUSY, for about two
// seconds in growing pauses. smbnetfs renames and removes no file that is
// open, and FUSE lets a closed file go only a moment after close() returns.
template <class Call>
int AgainWhileHeld(Call call) {
    constexpr int kBudgetMs = 2000;
    int waited = 0;
    for (int pause = 1;; pause = std::min(pause * 2, 200)) {
        int result = call();
        if (result == 0 || errno != EBUSY || waited >= kBudgetMs) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        waited += pause;
    }
}

// Lets go of the file open at `fd` while the number stays taken, to be closed
// by its owner as before: it then names /dev/null. For smbnetfs, which
// renames and removes only a file nothing holds open.
bool LetGo(int fd);

// Locks the whole of an open file, without waiting. Open-file-description
// locks, for Wine keeps a Windows build's byte-range locks as POSIX locks,
// which these meet and flock does not; one is released with the last
// descriptor of its open file, never by another descriptor of the same file.
bool LockWhole(int fd, short type);

// Whether another holds a lock on the file open at `fd`, which holds a read
// lock of its own: a read lock of another run's version read is seen too.
bool IsLockedByAnother(int fd);

inline bool IsLockConflict(int error) { return error == EAGAIN || error == EACCES; }

// What became of the name of a temporary file left by a run that was cut short.
enum class Leftover {
    Gone,              // the name is free: removed, or nothing was there
    HeldByAnotherRun,  // a live run's, which stays
    Failed,
};

// Whether renameat2 refused its flags, as file systems without them do.
inline bool IsFlagRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Renames `from` to `to` in `home` unless `to` is taken; where the file system
// cannot refuse a taken name itself, after a look.
bool RenameUnlessTaken(int home, const char* from, const char* to);

// Removes a temporary file left by a run that was cut short; one still held
// by a live run stays. With `restoreTo`, see SettleLeftover. On smbnetfs,
// which removes no open file, it is let go first: a live run's file, open,
// is then still not removed.
Leftover RemoveLeftoverAt(int home, const char* name, bool onSmbNetFs,
                          const char* restoreTo = nullptr);

enum class Creation { Created, NameTaken, Lost, ReadOnlyFileSystem, Failed };

// Creates the temporary file and locks it; the lock tells other runs that it
// is no leftover. Another run may still take it for a leftover and remove it
// just before the lock: the check before the exchange tells, as it tells of
// any other change of the name.
Creation CreateLocked(int home, TemporaryFile& made, mode_t mode);

// CreateLocked where something may hold the name: a leftover goes first, a
// live run's file stays (NameTaken); a leftover that cannot go is Failed.
Creation CreateLockedClearingLeftover(int home, TemporaryFile& made, mode_t mode, bool onSmbNetFs);

// Whether `name` in `home` still names the file of `identity`.
bool NameHolds(int home, const PathText& name, const FileIdentity& identity);

// Whether the temporary file's name in `home` still names the file that was made.
bool IsOurs(int home, const TemporaryFile& made);

// Calls `visit` with each entry of the open folder `fd`, which is read once.
template <class Visit>
bool ForEachEntry(int fd, Visit visit) {
#ifdef __linux__
    // Straight from the open folder: no second descriptor, no stream to set up.
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        ssize_t filled = getdents64(fd, buffer, sizeof buffer);
        if (filled < 0 && errno == EINTR) continue;
        if (filled <= 0) return filled == 0;  // a folder opened only for search cannot be read
        for (ssize_t at = 0; at < filled;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            visit(entry->d_name, entry->d_type);
            at += entry->d_reclen;
        }
    }
#else
    // A descriptor of its own, so that the folder's own stays as it is.
    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DirectoryStream stream(fdopendir(own));
    if (stream.get() == nullptr) {
        close(own);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (entry == nullptr) return errno == 0;
        visit(entry->d_name, entry->d_type);
    }
#endif
}

// An access list travels as an extended attribute, so this tells of both.
// Not asked on smbnetfs, which keeps none a file could have (it refuses to
// set or get any) and whose listing fails after seconds, failing every call
// to the share for seconds more: nothing to keep.
bool HasExtendedAttributes(int fd, const FolderHandle& home);

// A change of owner or mode that the file system cannot make, as one without
// Unix owners and modes (FAT) refuses them all.
bool IsRefusedByFileSystem(int error);

// A time in nanoseconds since 1970, as the calls that set times take it.
timespec TimeOf(int64_t nanoseconds);

// A file system that keeps no extended attributes or access lists at all (FAT).
inline bool IsUnsupportedHere(int error) { return error == ENOTSUP || error == ENOSYS; }

// Gives a backup's copy at `fd` what a restore needs of `file`: as
// KeepMetadata gives a new version its owner, group, extended attributes,
// access list and mode, but for what the backup folder's file system holds
// none of (FAT), or an owner the running user may not give; and the time of
// its last change. Without its owner no special bit goes with it.
bool KeepBackupMetadata(const SourceFile& file, const TemporaryFile& staged);

}  // namespace posix_files
