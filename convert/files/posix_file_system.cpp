#include "convert/files/posix_file_system.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "convert/files/posix_descriptor.h"
#include "convert/text/picture_names.h"

namespace {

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

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for one path
// A question file put in place of another between the look and the open (an
// editor's save) is looked at again, this many times in all.
constexpr int kLookAttempts = 3;

// A question file is opened without waiting, should a FIFO ever be opened
// by name (where /proc is missing); on a regular file the flag changes
// nothing, and it stays.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

int ToFd(FileHandle handle) { return static_cast<int>(handle); }

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& facts) {
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(facts.st_dev);
    // Inode 0 does not occur for real files; keep the identity known all the same.
    identity.index = static_cast<uint64_t>(facts.st_ino);
    identity.indexHigh = 1;
    return identity;
}

// The same file, with the same content as when it was read. The status change
// time is left out: the exchange that puts a file in place changes it.
bool IsVersionRead(const struct stat& now, const FileFacts& read) {
    return IdentityOf(now) == read.identity && static_cast<uint64_t>(now.st_size) == read.size &&
           Nanoseconds(now.st_mtim) == read.modified;
}

// Opens a folder for listing and for everything done inside it. A folder that
// may be searched but not read is still opened, for its files, where the
// system allows it.
int OpenFolderAt(int parent, const char* name, bool followLink) {
    int flags = O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = openat(parent, name, O_RDONLY | flags);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = openat(parent, name, O_PATH | flags);
#endif
    return fd;
}

// The facts of an open file or folder, as fstat gives them, and with them its
// immutable and append-only flags where the file system tells them: statx
// asks for all in one call, so that no ioctl asks for the flags again.
bool FactsOfOpen(int fd, struct stat& facts, Learned& forbidsReplacing) {
    forbidsReplacing = Learned::Unknown;
    constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                 STATX_MTIME | STATX_CTIME | STATX_INO | STATX_SIZE;
    struct statx extended;
    if (statx(fd, "", AT_EMPTY_PATH, kNeeded, &extended) != 0) {
        // Not there (an old kernel), or refused by a sandbox that does not know it.
        if (errno != ENOSYS && errno != EPERM) return false;
        return fstat(fd, &facts) == 0;
    }
    if ((extended.stx_mask & kNeeded) != kNeeded) return fstat(fd, &facts) == 0;
    facts = {};
    facts.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    facts.st_ino = extended.stx_ino;
    facts.st_mode = extended.stx_mode;
    facts.st_nlink = extended.stx_nlink;
    facts.st_uid = extended.stx_uid;
    facts.st_gid = extended.stx_gid;
    facts.st_size = static_cast<off_t>(extended.stx_size);
    facts.st_mtim = {static_cast<time_t>(extended.stx_mtime.tv_sec),
                     static_cast<long>(extended.stx_mtime.tv_nsec)};
    facts.st_ctim = {static_cast<time_t>(extended.stx_ctime.tv_sec),
                     static_cast<long>(extended.stx_ctime.tv_nsec)};
    constexpr uint64_t kForbidding = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((extended.stx_attributes_mask & kForbidding) == kForbidding) {
        forbidsReplacing =
            (extended.stx_attributes & kForbidding) != 0 ? Learned::Yes : Learned::No;
    }
    return true;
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

// Whether a file system of `type` (statfs's f_type) may hold write errors
// back until the file is closed.
bool IsNetworkType(unsigned long type) {
    switch (type) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x01021994:  // tmpfs
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
        case 0x2011BAB0:  // exfat
        case 0x4D44:      // vfat
        case 0x5346544E:  // ntfs
        case 0x794C7630:  // overlayfs
            return false;
        default:
            return true;
    }
}

// Whether `fd` lies on a file system that may hold write errors back until
// the file is closed; when that cannot be told, it is taken to.
bool IsOnNetwork(int fd) {
    struct statfs facts;
    return fstatfs(fd, &facts) != 0 || IsNetworkType(static_cast<unsigned long>(facts.f_type));
}

constexpr unsigned long kFuseType = 0x65735546;

// Whether the mount of `device` is smbnetfs, as the process's mount table
// names it: statfs gives every FUSE file system one type.
bool IsSmbNetFsMount(uint64_t device) {
    Descriptor table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (table.get() < 0) return false;
    std::string text;
    char block[16 * 1024];
    for (ssize_t got; (got = read(table.get(), block, sizeof block)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(block, static_cast<size_t>(got));
    }
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE ..."
    std::string numbers =
        " " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos || line.compare(second, numbers.size(), numbers) != 0) {
            continue;
        }
        size_t type = line.find(" - ");
        return type != std::string::npos && line.compare(type + 3, 14, "fuse.smbnetfs ") == 0;
    }
    return false;
}

// Whether the file system of `type` that `fd` lies on is smbnetfs.
bool IsOnSmbNetFs(int fd, unsigned long type) {
    struct stat facts;
    return type == kFuseType && fstat(fd, &facts) == 0 &&
           IsSmbNetFsMount(static_cast<uint64_t>(facts.st_dev));
}

Learned Told(bool yes) { return yes ? Learned::Yes : Learned::No; }

// A folder just opened, with its identity and flags. Its file system is its
// parent's, asked once where the walk starts or crosses into another: both
// are open, so the same device number is the same file system.
bool FillFolder(int fd, FolderHandle& folder, const FolderHandle* parent) {
    struct stat facts;
    if (!FactsOfOpen(fd, facts, folder.forbidsReplacing) || !S_ISDIR(facts.st_mode)) {
        close(fd);
        return false;
    }
    folder.handle = fd;
    folder.identity = IdentityOf(facts);
    folder.owner = facts.st_uid;
    folder.group = facts.st_gid;
    folder.mode = static_cast<uint32_t>(facts.st_mode & 07777);
    folder.modified = Nanoseconds(facts.st_mtim);
    bool sameFileSystem = parent != nullptr && parent->identity.volume == folder.identity.volume &&
                          parent->holdsWriteErrors != Learned::Unknown &&
                          parent->onSmbNetFs != Learned::Unknown;
    if (sameFileSystem) {
        folder.holdsWriteErrors = parent->holdsWriteErrors;
        folder.onSmbNetFs = parent->onSmbNetFs;
        return true;
    }
    struct statfs system;
    bool told = fstatfs(fd, &system) == 0;
    auto type = told ? static_cast<unsigned long>(system.f_type) : 0;
    folder.holdsWriteErrors = Told(!told || IsNetworkType(type));
    folder.onSmbNetFs = Told(told && IsOnSmbNetFs(fd, type));
    return true;
}

// Whether `folder` lies on smbnetfs: as learned when it was opened, else asked now.
bool OnSmbNetFs(const FolderHandle& folder) {
    if (folder.onSmbNetFs != Learned::Unknown) return folder.onSmbNetFs == Learned::Yes;
    int fd = static_cast<int>(folder.handle);
    struct statfs system;
    return fstatfs(fd, &system) == 0 && IsOnSmbNetFs(fd, static_cast<unsigned long>(system.f_type));
}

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
bool LetGo(int fd) {
    Descriptor placeholder(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return placeholder.get() >= 0 && dup3(placeholder.get(), fd, O_CLOEXEC) >= 0;
}

// Whether an entry of a listing is a folder, or a link to one; links, and
// entries of file systems that give no type, are looked up beside the listing.
bool IsSubfolder(int folder, const char* name, unsigned char type, bool& viaLink) {
    viaLink = false;
    if (type == DT_DIR) return true;
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat facts;
    if (type == DT_UNKNOWN) {
        if (fstatat(folder, name, &facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(facts.st_mode)) return true;
        if (!S_ISLNK(facts.st_mode)) return false;
    }
    viaLink = true;
    if (fstatat(folder, name, &facts, 0) == 0) return S_ISDIR(facts.st_mode);
    // A link that leads nowhere is no folder; one that cannot be followed
    // may lead to one, and is reported when it cannot be entered.
    return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
}

// The target of a link, read from a descriptor of the link itself, so that
// `facts` (its owner) and the target are of one and the same link.
bool ReadLinkAt(int folder, const PathText& name, struct stat& facts, PathText& target) {
    Descriptor link(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (link.get() < 0 || fstat(link.get(), &facts) != 0) return false;
    if (!S_ISLNK(facts.st_mode)) return true;  // swapped for no link since: `facts` tell of it
    char path[PATH_MAX + 1];
    ssize_t length = readlinkat(link.get(), "", path, PATH_MAX);
    if (length < 0) return false;
    target.assign(path, static_cast<size_t>(length));
    return true;
}

// Where `name` in `folder` leads, looked at without opening anything but
// folders: the folder that holds it (opened into `home` where a link leads
// elsewhere), its name there (`finalName`) and its facts. A link is followed
// only while each link along the way has the owner of what it points to, so
// that nobody's link leads a run to another user's file. Opened: a file, of
// whatever type, was found.
OpenStatus LookAlongLinks(int folder, const PathText& name, Descriptor& home, bool& viaLink,
                          PathText& finalName, struct stat& facts) {
    int at = folder;
    PathText entry = name;
    uid_t owner = 0;
    viaLink = false;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (fstatat(at, entry.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
            // A link that leads nowhere is no absent question file.
            return errno == ENOENT && !viaLink ? OpenStatus::Absent : OpenStatus::Refused;
        }
        PathText target;
        if (S_ISLNK(facts.st_mode) && !ReadLinkAt(at, entry, facts, target)) {
            return OpenStatus::Refused;
        }
        // Nothing of what another owner's link leads to is told, not even its type.
        if (viaLink && facts.st_uid != owner) return OpenStatus::LinkToOthersFile;
        if (!S_ISLNK(facts.st_mode)) {
            finalName = entry;
            // A link's target has a home of its own, even beside the link.
            if (viaLink && home.get() < 0) home.Reset(dup(folder));
            return viaLink && home.get() < 0 ? OpenStatus::Refused : OpenStatus::Opened;
        }
        owner = facts.st_uid;
        viaLink = true;
        size_t slash = target.rfind('/');
        PathText base = slash == PathText::npos ? target : target.substr(slash + 1);
        if (base.empty()) return OpenStatus::Refused;  // a folder: "dir/" names no file
        if (slash != PathText::npos) {
            PathText parent = slash == 0 ? PathText("/") : target.substr(0, slash);
            int next = OpenFolderAt(at, parent.c_str(), true);
            if (next < 0) return OpenStatus::Refused;
            home.Reset(next);
            at = next;
        }
        entry = base;
    }
    return OpenStatus::Refused;  // links leading to links, more than the kernel follows
}

// Locks the whole of an open file, without waiting. Open-file-description
// locks, for Wine keeps a Windows build's byte-range locks as POSIX locks,
// which these meet and flock does not; one is released with the last
// descriptor of its open file, never by another descriptor of the same file.
bool LockWhole(int fd, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// Whether another holds a lock on the file open at `fd`, which holds a read
// lock of its own: a read lock of another run's version read is seen too.
bool IsLockedByAnother(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool IsLockConflict(int error) { return error == EAGAIN || error == EACCES; }

// What became of the name of a temporary file left by a run that was cut short.
enum class Leftover {
    Gone,              // the name is free: removed, or nothing was there
    HeldByAnotherRun,  // a live run's, which stays
    Failed,
};

// Whether renameat2 refused its flags, as file systems without them do.
bool IsFlagRefused(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// Renames `from` to `to` in `home` unless `to` is taken; where the file system
// cannot refuse a taken name itself, after a look.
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

// Removes a temporary file left by a run that was cut short; one still held
// by a live run stays. With `restoreTo`, see SettleLeftover. On smbnetfs,
// which removes no open file, it is let go first: a live run's file, open,
// is then still not removed.
Leftover RemoveLeftoverAt(int home, const char* name, bool onSmbNetFs,
                          const char* restoreTo = nullptr) {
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
bool HasExtendedAttributes(int fd, const FolderHandle& home) {
    if (home.onSmbNetFs == Learned::Yes) return false;
    ssize_t size = flistxattr(fd, nullptr, 0);
    // Where the file system has none at all, there is nothing to keep.
    return size != 0 && !(size < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

// A change of owner or mode that the file system cannot make, as one without
// Unix owners and modes (FAT) refuses them all.
bool IsRefusedByFileSystem(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Whether the new version already reads back the file's owner and group, and
// with `withMode` its mode: then a refused change loses nothing.
bool ReadsBackAs(int fd, const FileFacts& facts, bool withMode) {
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_uid == facts.owner && now.st_gid == facts.group &&
           (!withMode || (now.st_mode & 07777) == (facts.attributes & 07777));
}

// What became of an open of a file that must be a regular file.
enum class RegularOpen {
    Opened,
    NotRegular,  // a link, a folder, a FIFO, a device: `facts` tell which
    Missing,     // no entry of that name
    Moved,       // opened by name, but not the file looked at: something took its place
    Failed,
};

// Opens `name` in `at` for reading only once it is known to be a regular
// file: an O_PATH descriptor opens nothing of the file itself, so no FIFO's
// writer is released and no device's driver is called (a serial port raises
// its control lines). Only a regular file is then opened, through that
// descriptor's own entry in `procFds` (/proc/self/fd), which leads to the
// very file looked at. Where /proc is missing it is opened by name again
// and must be the file looked at: a special file put in place between the
// two calls is opened then, without waiting.
RegularOpen OpenIfRegular(int at, const char* name, int procFds, Descriptor& opened,
                          struct stat& facts, Learned& forbids) {
    Descriptor looked(openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (looked.get() < 0) return errno == ENOENT ? RegularOpen::Missing : RegularOpen::Failed;
    if (!FactsOfOpen(looked.get(), facts, forbids)) return RegularOpen::Failed;
    if (!S_ISREG(facts.st_mode)) return RegularOpen::NotRegular;
    if (procFds >= 0) {
        char entry[16];
        snprintf(entry, sizeof entry, "%d", looked.get());
        opened.Reset(openat(procFds, entry, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        return opened.get() >= 0 ? RegularOpen::Opened : RegularOpen::Failed;
    }
    opened.Reset(openat(at, name, kReadFlags));
    if (opened.get() < 0) {
        return errno == ENOENT || errno == ELOOP ? RegularOpen::Moved : RegularOpen::Failed;
    }
    struct stat now;
    Learned unused = Learned::Unknown;
    if (!FactsOfOpen(opened.get(), now, unused)) return RegularOpen::Failed;
    return IdentityOf(now) == IdentityOf(facts) ? RegularOpen::Opened : RegularOpen::Moved;
}

// Hands the question file just opened, and its facts, to `file`.
void TakeOpened(SourceFile& file, Descriptor& opened, const struct stat& facts, Learned forbids) {
    file.handle = opened.release();
    file.facts.identity = IdentityOf(facts);
    file.facts.size = static_cast<uint64_t>(facts.st_size);
    file.facts.modified = Nanoseconds(facts.st_mtim);
    file.facts.changed = Nanoseconds(facts.st_ctim);
    file.facts.attributes = static_cast<uint32_t>(facts.st_mode & 07777);
    file.facts.owner = facts.st_uid;
    file.facts.group = facts.st_gid;
    file.facts.links = static_cast<uint32_t>(facts.st_nlink);
    file.facts.readOnly = (facts.st_mode & S_IWUSR) == 0;
    file.facts.forbidsReplacing = forbids;
}

enum class Creation { Created, NameTaken, Lost, ReadOnlyFileSystem, Failed };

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

// Creates the temporary file and locks it; the lock tells other runs that it
// is no leftover. Another run may still take it for a leftover and remove it
// just before the lock: the check before the exchange tells, as it tells of
// any other change of the name.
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

// Whether `name` in `home` still names the file of `identity`.
bool NameHolds(int home, const PathText& name, const FileIdentity& identity) {
    struct stat named;
    return fstatat(home, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(named) == identity;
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

// Whether the temporary file's name in `home` still names the file that was made.
bool IsOurs(int home, const TemporaryFile& made) {
    return NameHolds(home, made.name, made.identity);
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

// A time in nanoseconds since 1970, as the calls that set times take it.
timespec TimeOf(int64_t nanoseconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    time.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000;
        --time.tv_sec;
    }
    return time;
}

// A file system that keeps no extended attributes or access lists at all (FAT).
bool IsUnsupportedHere(int error) { return error == ENOTSUP || error == ENOSYS; }

// Of a folder's extended attributes, its access lists alone: what a restore needs.
int IsAccessList(const char* name, struct error_context* /*context*/) {
    return std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

// Gives a backup's copy at `fd` what a restore needs of `file`: as
// KeepMetadata gives a new version its owner, group, extended attributes,
// access list and mode, but for what the backup folder's file system holds
// none of (FAT), or an owner the running user may not give; and the time of
// its last change. Without its owner no special bit goes with it.
bool KeepBackupMetadata(const SourceFile& file, const TemporaryFile& staged) {
    const FileFacts& facts = file.facts;
    int fd = ToFd(staged.handle);
    bool ownerKept = true;
    if ((staged.owner != facts.owner || staged.group != facts.group) &&
        fchown(fd, facts.owner, facts.group) != 0) {
        if (!IsRefusedByFileSystem(errno)) return false;
        ownerKept = ReadsBackAs(fd, facts, false);
    }
    int source = ToFd(file.handle);
    if (HasExtendedAttributes(source, file.home)) {
        const char* name = file.name.c_str();
        if (attr_copy_fd(name, source, name, fd, nullptr, nullptr) != 0 &&
            !IsUnsupportedHere(errno)) {
            return false;
        }
        if (perm_copy_fd(name, source, name, fd, nullptr) != 0 && !IsUnsupportedHere(errno)) {
            return false;
        }
    }
    mode_t mode = static_cast<mode_t>(facts.attributes & (ownerKept ? 07777 : 0777));
    if (fchmod(fd, mode) != 0 && !IsRefusedByFileSystem(errno)) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, TimeOf(facts.modified)};
    return futimens(fd, times) == 0 || IsRefusedByFileSystem(errno);
}

}  // namespace

PosixFileSystem::PosixFileSystem(bool flush)
    : flush_(flush), procFds_(open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

bool PosixFileSystem::OpenFolder(const PathText& path, FolderHandle& folder) {
    int fd = OpenFolderAt(AT_FDCWD, path.c_str(), true);
    return fd >= 0 && FillFolder(fd, folder, nullptr);
}

bool PosixFileSystem::OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                                    FolderHandle& folder) {
    // A folder listed as a folder is not followed if a link has taken its place since.
    int fd = OpenFolderAt(ToFd(parent.handle), entry.name.c_str(), entry.viaLink);
    return fd >= 0 && FillFolder(fd, folder, &parent);
}

void PosixFileSystem::CloseFolder(FolderHandle& folder) {
    if (folder.handle != kNoHandle) close(ToFd(folder.handle));
    folder.handle = kNoHandle;
}

bool PosixFileSystem::ListFolder(const FolderHandle& folder, const PathText& fileName,
                                 FileNames names, FolderListing& listing) {
    listing = FolderListing();
    listing.file.namesKept = names == FileNames::Kept;
    PathText temporaryName = TemporaryName(fileName);
    int fd = ToFd(folder.handle);
    return ForEachEntry(fd, [&](const char* name, unsigned char type) {
        if (fileName == name) {
            listing.file.seen = true;
            listing.file.nameAsListed = name;
            listing.file.plainFile = type == DT_REG;
        }
        if (temporaryName == name) listing.file.temporarySeen = true;
        if (IsDotOrDotDot(name)) return;
        bool viaLink = false;
        if (!IsSubfolder(fd, name, type, viaLink)) {
            if (listing.file.namesKept) listing.file.names.push_back({name, type == DT_REG});
            return;
        }
        listing.subfolders.push_back(FolderEntry{name, viaLink, FileIdentity()});
    });
}

OpenStatus PosixFileSystem::OpenForReading(const FolderHandle& folder, const PathText& name,
                                           SourceFile& file, const ListedFile* listed) {
    file.home = folder;
    file.name = name;
    int fd = ToFd(folder.handle);
    // Listed as a regular file just now, it is opened at once, no link
    // followed. Whatever took its place since is looked at as below.
    if (listed != nullptr && listed->plainFile) {
        Descriptor opened;
        struct stat facts;
        Learned forbids = Learned::Unknown;
        switch (OpenIfRegular(fd, name.c_str(), procFds_.get(), opened, facts, forbids)) {
            case RegularOpen::Opened:
                TakeOpened(file, opened, facts, forbids);
                return OpenStatus::Opened;
            case RegularOpen::Failed:
                return OpenStatus::Refused;
            case RegularOpen::NotRegular:
            case RegularOpen::Missing:
            case RegularOpen::Moved:
                break;
        }
    }
    for (int attempt = 1;; ++attempt) {
        // Looked at first, along the links, opened after.
        Descriptor home;
        bool viaLink = false;
        struct stat looked;
        OpenStatus found = LookAlongLinks(fd, name, home, viaLink, file.name, looked);
        if (found != OpenStatus::Opened) return found;
        if (S_ISDIR(looked.st_mode)) return OpenStatus::IsFolder;
        if (!S_ISREG(looked.st_mode)) return OpenStatus::NotRegular;
        int at = viaLink ? home.get() : fd;
        Descriptor opened;
        struct stat facts;
        Learned forbids = Learned::Unknown;
        RegularOpen regular =
            OpenIfRegular(at, file.name.c_str(), procFds_.get(), opened, facts, forbids);
        if (regular == RegularOpen::Failed) return OpenStatus::Refused;
        // What was opened must be what was looked at, or something was put in its place meanwhile.
        bool same = regular == RegularOpen::Opened && IdentityOf(facts) == IdentityOf(looked) &&
                    facts.st_uid == looked.st_uid;
        if (!same) {
            if (attempt < kLookAttempts) continue;
            return OpenStatus::Refused;
        }
        if (viaLink) {
            // A link's target is converted where it lies, and the link is
            // kept. Its folder was opened for it alone: nothing is known of
            // it yet but its identity, by which a backup tells where it lies.
            file.home = FolderHandle();
            struct stat homeFacts;
            if (fstat(home.get(), &homeFacts) == 0) file.home.identity = IdentityOf(homeFacts);
            file.home.handle = home.release();
            file.home.onSmbNetFs = Told(OnSmbNetFs(file.home));
            file.ownsHome = true;
        }
        TakeOpened(file, opened, facts, forbids);
        return OpenStatus::Opened;
    }
}

bool PosixFileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    for (;;) {
        ssize_t got = read(ToFd(handle), into, capacity);
        if (got >= 0) {
            count = static_cast<size_t>(got);
            return true;
        }
        // A file system that heeds O_NONBLOCK on a regular file (a lock
        // under mandatory locking, say) is waited on, as any reader waits.
        if (errno == EAGAIN) {
            int flags = fcntl(ToFd(handle), F_GETFL);
            if (flags < 0 || (flags & O_NONBLOCK) == 0 ||
                fcntl(ToFd(handle), F_SETFL, flags & ~O_NONBLOCK) != 0) {
                return false;
            }
            continue;
        }
        if (errno != EINTR) return false;
    }
}

void PosixFileSystem::EndReading(SourceFile& /*file*/) {
    // The descriptor stays open: POSIX replaces an open file, and the
    // replacement locks the version read through it.
}

void PosixFileSystem::CloseSource(SourceFile& file) {
    if (file.handle != kNoHandle) close(ToFd(file.handle));
    file.handle = kNoHandle;
    if (file.ownsHome) CloseFolder(file.home);
    file.ownsHome = false;
}

ReplaceAccess PosixFileSystem::CheckReplaceable(SourceFile& file) {
    int home = ToFd(file.home.handle);
    // The flags first: the permission check refuses an immutable file too
    // (EPERM), and would name it for want of permission.
    if (ForbidsReplacing(file.facts.forbidsReplacing, ToFd(file.handle))) {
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
    Creation creation = CreateLocked(home, temporary, mode);
    if (creation == Creation::NameTaken) {
        // Something holds the name: a leftover goes, a live run's file stays.
        switch (
            RemoveLeftoverAt(home, temporary.name.c_str(), file.home.onSmbNetFs == Learned::Yes)) {
            case Leftover::HeldByAnotherRun:
                return TemporaryStatus::HeldByAnotherRun;
            case Leftover::Failed:
                return TemporaryStatus::Failed;
            case Leftover::Gone:
                break;
        }
        creation = CreateLocked(home, temporary, mode);
    }
    return FromCreation(creation);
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

bool PosixFileSystem::FlushToDisk(int fd, bool isFolder) {
    // A folder's entries need fsync; a file's data, fdatasync.
    return (isFolder ? fsync(fd) : fdatasync(fd)) == 0;
}

KeepStatus PosixFileSystem::KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) {
    int fd = ToFd(temporary.handle);
    const FileFacts& facts = file.facts;
    // Never given away: a file whose owner or group the running user cannot
    // give the new version is left as it is.
    bool ownerChanged = temporary.owner != facts.owner || temporary.group != facts.group;
    if (ownerChanged && ChangeOwner(fd, facts.owner, facts.group) != 0) {
        int error = errno;
        if (!IsRefusedByFileSystem(error) || !ReadsBackAs(fd, facts, false)) {
            return error == EPERM ? KeepStatus::OwnedByAnotherUser : KeepStatus::Failed;
        }
    }
    // Extended attributes, then the mode with its access list, unless neither
    // file has any (the new one may have inherited an access list from the folder).
    bool fileHasAttributes = temporary.fileHasAttributes == Learned::Unknown
                                 ? HasExtendedAttributes(ToFd(file.handle), file.home)
                                 : temporary.fileHasAttributes == Learned::Yes;
    bool attributesCopied = fileHasAttributes || HasExtendedAttributes(fd, file.home);
    if (attributesCopied) {
        const char* name = temporary.name.c_str();
        if (attr_copy_fd(file.name.c_str(), ToFd(file.handle), name, fd, nullptr, nullptr) != 0 ||
            perm_copy_fd(file.name.c_str(), ToFd(file.handle), name, fd, nullptr) != 0) {
            return KeepStatus::Failed;
        }
    }
    // The whole mode last, since a change of owner clears the special bits;
    // not asked for where the creation already gave it and nothing changed it since.
    uint32_t mode = facts.attributes & 07777;
    if (!ownerChanged && !attributesCopied && temporary.mode == mode) return KeepStatus::Kept;
    if (ChangeMode(fd, mode) != 0 &&
        (!IsRefusedByFileSystem(errno) || !ReadsBackAs(fd, facts, true))) {
        return KeepStatus::Failed;
    }
    return KeepStatus::Kept;
}

int PosixFileSystem::ChangeOwner(int fd, uint32_t owner, uint32_t group) {
    return fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int PosixFileSystem::ChangeMode(int fd, uint32_t mode) {
    return fchmod(fd, static_cast<mode_t>(mode));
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
    Creation creation = CreateLocked(at, staged, 0600);
    if (creation == Creation::NameTaken) {
        switch (RemoveLeftoverAt(at, staged.name.c_str(), folder.onSmbNetFs == Learned::Yes)) {
            case Leftover::HeldByAnotherRun:
                return CopyStatus::HeldByAnotherRun;
            case Leftover::Failed:
                return CopyStatus::Failed;
            case Leftover::Gone:
                break;
        }
        creation = CreateLocked(at, staged, 0600);
    }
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

NameFound PosixFileSystem::FindFile(const FolderHandle& folder, const PathText& name,
                                    const ListedFile* listed, PathText& found) {
    int fd = ToFd(folder.handle);
    auto isFile = [fd](const PathText& entry) {
        struct stat facts;
        return fstatat(fd, entry.c_str(), &facts, 0) == 0 && !S_ISDIR(facts.st_mode);
    };
    if (listed != nullptr && listed->namesKept) {
        // A link, or a name the listing gave no type for, may lead nowhere.
        auto leadsToFile = [&](const ListedName& entry) {
            return entry.plainFile || isFile(entry.name);
        };
        for (const ListedName& entry : listed->names) {
            if (entry.name == name && leadsToFile(entry)) return NameFound::Exact;
        }
        for (const ListedName& entry : listed->names) {
            if (entry.name != name && IsSameNameInAnyCase(entry.name, name) && leadsToFile(entry)) {
                found = entry.name;
                return NameFound::OtherCase;
            }
        }
        return NameFound::Absent;
    }
    if (isFile(name)) return NameFound::Exact;
    // A descriptor of its own to list it: the folder's own may be read by
    // another job, and its listing has left it at its end.
    Descriptor listing(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool inOtherCase = false;
    if (listing.get() >= 0) {
        ForEachEntry(listing.get(), [&](const char* entry, unsigned char type) {
            if (inOtherCase || type == DT_DIR || name == entry ||
                !IsSameNameInAnyCase(name, entry) || !isFile(entry)) {
                return;
            }
            found = entry;
            inOtherCase = true;
        });
    }
    return inOtherCase ? NameFound::OtherCase : NameFound::Absent;
}

bool PosixFileSystem::OpenParent(const FolderHandle& folder, FolderHandle& parent) {
    int fd = OpenFolderAt(ToFd(folder.handle), "..", false);
    return fd >= 0 && FillFolder(fd, parent, &folder);
}

bool PosixFileSystem::LastFailureWasExhaustion() const {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM;
}
