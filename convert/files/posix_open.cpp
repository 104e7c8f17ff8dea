// The POSIX backend's opening and listing: folders, question files for
// reading, and the checks on links on the way.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "convert/text/picture_names.h"

#include "convert/files/posix_backend.h"
#include "convert/files/posix_file_system.h"

using namespace posix_files;

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for one path

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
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
    file.forbidsReplacing = forbids;
}

}  // namespace

namespace posix_files {

int OpenFolderAt(int parent, const char* name, bool followLink) {
    int flags = O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = openat(parent, name, O_RDONLY | flags);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = openat(parent, name, O_PATH | flags);
#endif
    return fd;
}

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

}  // namespace posix_files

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
