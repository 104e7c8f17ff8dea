#include "posix_file_system.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes a descriptor on every return that has not handed it on.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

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

bool FillFolder(int fd, FolderHandle& folder) {
    struct stat facts;
    if (fstat(fd, &facts) != 0 || !S_ISDIR(facts.st_mode)) {
        close(fd);
        return false;
    }
    folder.handle = fd;
    folder.identity = IdentityOf(facts);
    return true;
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

// The target of the link `name` in `folder`, followed to the file it leads
// to: that file's folder, opened, and its name there.
bool ResolveLink(int folder, const PathText& name, int& home, PathText& finalName) {
    Descriptor current(-1);
    int at = folder;
    PathText link = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char target[PATH_MAX + 1];
        ssize_t length = readlinkat(at, link.c_str(), target, PATH_MAX);
        if (length < 0) {
            if (errno != EINVAL) return false;
            // No longer a link: `link` in `at` is the file itself.
            home = at == folder ? dup(folder) : current.release();
            if (home < 0) return false;
            finalName = link;
            return true;
        }
        PathText path(target, static_cast<size_t>(length));
        size_t slash = path.rfind('/');
        PathText base = slash == PathText::npos ? path : path.substr(slash + 1);
        if (base.empty()) return false;  // a folder: "dir/" names no file
        if (slash != PathText::npos) {
            PathText parent = slash == 0 ? PathText("/") : path.substr(0, slash);
            int next = OpenFolderAt(at, parent.c_str(), true);
            if (next < 0) return false;
            current.Reset(next);
            at = next;
        }
        link = base;
    }
    errno = ELOOP;
    return false;
}

// Removes a temporary file left by a run that was cut short; one still held
// by a live run stays.
TemporaryStatus RemoveLeftoverAt(int home, const char* name) {
    Descriptor leftover(
        openat(home, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (leftover.get() < 0) {
        if (errno == ENOENT) return TemporaryStatus::Created;  // gone meanwhile
        // A link at that name is no run's file: the link itself goes.
        if (errno == ELOOP && unlinkat(home, name, 0) == 0) return TemporaryStatus::Created;
        return TemporaryStatus::Failed;
    }
    struct stat opened;
    if (fstat(leftover.get(), &opened) != 0 || S_ISDIR(opened.st_mode)) {
        return TemporaryStatus::Failed;
    }
    if (flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? TemporaryStatus::HeldByAnotherRun : TemporaryStatus::Failed;
    }
    struct stat named;
    if (fstatat(home, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        IdentityOf(named) != IdentityOf(opened)) {
        return TemporaryStatus::Created;  // replaced meanwhile: look again
    }
    return unlinkat(home, name, 0) == 0 || errno == ENOENT ? TemporaryStatus::Created
                                                           : TemporaryStatus::Failed;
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

// Whether `fd` lies on a file system that may hold write errors back until
// the file is closed; when that cannot be told, it is taken to.
bool IsOnNetwork(int fd) {
    struct statfs facts;
    if (fstatfs(fd, &facts) != 0) return true;
    switch (static_cast<unsigned long>(facts.f_type)) {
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

// An access list travels as an extended attribute, so this tells of both.
bool HasExtendedAttributes(int fd) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    // Where the file system has none at all, there is nothing to keep.
    return size != 0 && !(size < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

enum class Creation { Created, NameTaken, Lost, Failed };

// Creates the temporary file and locks it; the lock tells other runs that it
// is no leftover. It is given the file's own mode only once it is complete.
Creation CreateLocked(int home, TemporaryFile& made) {
    const char* name = made.name.c_str();
    Descriptor created(
        openat(home, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.get() < 0) return errno == EEXIST ? Creation::NameTaken : Creation::Failed;
    // Another run may have taken it for a leftover before the lock: then it is no longer ours.
    if (flock(created.get(), LOCK_EX | LOCK_NB) != 0) return Creation::Lost;
    struct stat opened;
    struct stat named;
    if (fstat(created.get(), &opened) != 0) return Creation::Failed;
    if (fstatat(home, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        IdentityOf(opened) != IdentityOf(named)) {
        return Creation::Lost;
    }
    made.identity = IdentityOf(opened);
    made.owner = opened.st_uid;
    made.group = opened.st_gid;
    made.handle = created.release();
    return Creation::Created;
}

// Whether `name` in `home` still names the file of `identity`.
bool NameHolds(int home, const PathText& name, const FileIdentity& identity) {
    struct stat named;
    return fstatat(home, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityOf(named) == identity;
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
        case Creation::Failed:
            break;
    }
    return TemporaryStatus::Failed;
}

}  // namespace

bool PosixFileSystem::OpenFolder(const PathText& path, FolderHandle& folder) {
    int fd = OpenFolderAt(AT_FDCWD, path.c_str(), true);
    return fd >= 0 && FillFolder(fd, folder);
}

bool PosixFileSystem::OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                                    FolderHandle& folder) {
    // A folder listed as a folder is not followed if a link has taken its place since.
    int fd = OpenFolderAt(ToFd(parent.handle), entry.name.c_str(), entry.viaLink);
    return fd >= 0 && FillFolder(fd, folder);
}

void PosixFileSystem::CloseFolder(FolderHandle& folder) {
    if (folder.handle != kNoHandle) close(ToFd(folder.handle));
    folder.handle = kNoHandle;
}

bool PosixFileSystem::ListFolder(const FolderHandle& folder, const PathText& fileName,
                                 FolderListing& listing) {
    listing = FolderListing();
    PathText temporaryName = TemporaryName(fileName);
    int fd = ToFd(folder.handle);
    return ForEachEntry(fd, [&](const char* name, unsigned char type) {
        if (fileName == name) {
            listing.file.seen = true;
            listing.file.nameAsListed = name;
        }
        if (temporaryName == name) listing.file.temporarySeen = true;
        bool viaLink = false;
        if (IsDotOrDotDot(name) || !IsSubfolder(fd, name, type, viaLink)) return;
        listing.subfolders.push_back(FolderEntry{name, viaLink, FileIdentity()});
    });
}

OpenStatus PosixFileSystem::OpenForReading(const FolderHandle& folder, const PathText& name,
                                           SourceFile& file, const FileFacts* /*listed*/) {
    // Never waits: a FIFO opened without O_NONBLOCK would wait for a writer.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    file.home = folder;
    file.name = name;
    int fd = openat(ToFd(folder.handle), name.c_str(), kFlags);
    if (fd < 0 && errno == ELOOP) {
        // A link: its target is converted where it lies, and the link is kept.
        int home = -1;
        if (!ResolveLink(ToFd(folder.handle), name, home, file.name)) return OpenStatus::Refused;
        file.home.handle = home;
        file.home.path.clear();
        file.ownsHome = true;
        fd = openat(home, file.name.c_str(), kFlags);
    }
    if (fd < 0) {
        if (errno == ENOENT && !file.ownsHome) return OpenStatus::Absent;
        // A link that leads nowhere, or one that keeps leading to links.
        return OpenStatus::Refused;
    }
    file.handle = fd;
    struct stat facts;
    if (fstat(fd, &facts) != 0) return OpenStatus::Refused;
    if (S_ISDIR(facts.st_mode)) return OpenStatus::IsFolder;
    if (!S_ISREG(facts.st_mode)) return OpenStatus::NotRegular;
    if (fcntl(fd, F_SETFL, O_RDONLY) != 0) return OpenStatus::Refused;
    file.facts.identity = IdentityOf(facts);
    file.facts.size = static_cast<uint64_t>(facts.st_size);
    file.facts.modified = Nanoseconds(facts.st_mtim);
    file.facts.changed = Nanoseconds(facts.st_ctim);
    file.facts.attributes = static_cast<uint32_t>(facts.st_mode & 07777);
    file.facts.owner = facts.st_uid;
    file.facts.group = facts.st_gid;
    file.facts.links = static_cast<uint32_t>(facts.st_nlink);
    file.facts.readOnly = (facts.st_mode & S_IWUSR) == 0;
    return OpenStatus::Opened;
}

bool PosixFileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    for (;;) {
        ssize_t got = read(ToFd(handle), into, capacity);
        if (got >= 0) {
            count = static_cast<size_t>(got);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

void PosixFileSystem::EndReading(SourceFile& file) {
    if (file.handle != kNoHandle) close(ToFd(file.handle));
    file.handle = kNoHandle;
}

void PosixFileSystem::CloseSource(SourceFile& file) {
    EndReading(file);
    if (file.ownsHome) CloseFolder(file.home);
    file.ownsHome = false;
}

ReplaceAccess PosixFileSystem::CheckReplaceable(SourceFile& file) {
    int home = ToFd(file.home.handle);
    if (faccessat(home, file.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return ReplaceAccess::NoWritePermission;
    }
    // Such flags would fail the replacement, or the removal of what it leaves.
    constexpr int kForbidding = FS_IMMUTABLE_FL | FS_APPEND_FL;
    int flags = 0;
    if (ioctl(ToFd(file.handle), FS_IOC_GETFLAGS, &flags) == 0 && (flags & kForbidding) != 0) {
        return ReplaceAccess::FileImmutable;
    }
    flags = 0;
    if (ioctl(home, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kForbidding) != 0) {
        return ReplaceAccess::FolderForbids;
    }
    return ReplaceAccess::Allowed;
}

TemporaryStatus PosixFileSystem::CreateTemporary(const SourceFile& file, TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    temporary.name = TemporaryName(file.name);
    Creation creation = CreateLocked(home, temporary);
    if (creation == Creation::NameTaken) {
        // Something holds the name: a leftover goes, a live run's file stays.
        TemporaryStatus removed = RemoveLeftoverAt(home, temporary.name.c_str());
        if (removed != TemporaryStatus::Created) return removed;
        creation = CreateLocked(home, temporary);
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

bool PosixFileSystem::FinishWriting(FileHandle temporary) {
    // The data on the disk first: flushed, it also reports every held-back error.
    if (flush_) return FlushToDisk(ToFd(temporary), false);
    // Network file systems report held-back write errors on close; closing a
    // duplicate learns of them while the descriptor, and its lock, stay. A
    // local one reports them as it writes, and its workers are spared two
    // changes of the process's descriptor table.
    if (!IsOnNetwork(ToFd(temporary))) return true;
    int duplicate = dup(ToFd(temporary));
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
    if ((temporary.owner != facts.owner || temporary.group != facts.group) &&
        fchown(fd, facts.owner, facts.group) != 0) {
        return errno == EPERM ? KeepStatus::OwnedByAnotherUser : KeepStatus::Failed;
    }
    // Extended attributes, then the mode with its access list, unless neither
    // file has any (the new one may have inherited an access list from the folder).
    if (HasExtendedAttributes(ToFd(file.handle)) || HasExtendedAttributes(fd)) {
        const char* name = temporary.name.c_str();
        if (attr_copy_fd(file.name.c_str(), ToFd(file.handle), name, fd, nullptr, nullptr) != 0 ||
            perm_copy_fd(file.name.c_str(), ToFd(file.handle), name, fd, nullptr) != 0) {
            return KeepStatus::Failed;
        }
    }
    // The whole mode last, since a change of owner clears the special bits.
    if (fchmod(fd, static_cast<mode_t>(facts.attributes & 07777)) != 0) return KeepStatus::Failed;
    return KeepStatus::Kept;
}

ReplaceStatus PosixFileSystem::ReplaceWithTemporary(const SourceFile& file,
                                                    const TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    const char* name = temporary.name.c_str();
    if (renameat2(home, name, home, file.name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return ReplaceStatus::Changed;  // removed meanwhile
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ReplaceStatus::Failed;
        return ReplaceByRename(file, temporary);
    }
    // What went in must be ours, and what came out what was read; otherwise
    // the exchange is undone.
    struct stat out;
    if (!NameHolds(home, file.name, temporary.identity) ||
        fstatat(home, name, &out, AT_SYMLINK_NOFOLLOW) != 0 || !IsVersionRead(out, file.facts)) {
        renameat2(home, name, home, file.name.c_str(), RENAME_EXCHANGE);
        return ReplaceStatus::Changed;
    }
    // The old version, now under the temporary name; a run cut short here
    // leaves it to the next run as a leftover.
    unlinkat(home, name, 0);
    close(ToFd(temporary.handle));
    // The new name on the disk too; a folder open only for search cannot be flushed.
    if (flush_) FlushToDisk(home, true);
    return ReplaceStatus::Replaced;
}

ReplaceStatus PosixFileSystem::ReplaceByRename(const SourceFile& file,
                                               const TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    struct stat now;
    if (!IsOurs(home, temporary) ||
        fstatat(home, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IsVersionRead(now, file.facts) || Nanoseconds(now.st_ctim) != file.facts.changed) {
        return ReplaceStatus::Changed;
    }
    if (renameat(home, temporary.name.c_str(), home, file.name.c_str()) != 0) {
        return ReplaceStatus::Failed;
    }
    close(ToFd(temporary.handle));
    if (flush_) FlushToDisk(home, true);
    return ReplaceStatus::Replaced;
}

void PosixFileSystem::DiscardTemporary(const SourceFile& file, const TemporaryFile& temporary) {
    int home = ToFd(file.home.handle);
    // Only our own file goes, whatever has taken the name since.
    if (IsOurs(home, temporary)) unlinkat(home, temporary.name.c_str(), 0);
    close(ToFd(temporary.handle));
}

void PosixFileSystem::RemoveLeftover(const FolderHandle& folder, const PathText& name) {
    PathText temporaryName = TemporaryName(name);
    RemoveLeftoverAt(ToFd(folder.handle), temporaryName.c_str());
}

bool PosixFileSystem::LastFailureWasExhaustion() const {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM;
}
