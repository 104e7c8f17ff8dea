// A share a moment away: a FUSE file system that passes every call through to
// a folder of this machine, each after a pause (1 ms unless told), as a file
// server over a network answers. For the benchmarks of a course on a share;
// it locks nothing itself, so locks are this machine's, as on most shares.
//
//   slow-share FOLDER MOUNTPOINT [--delay-us N] [FUSE options, e.g. -f]
//
// Unmounted by `fusermount3 -u MOUNTPOINT` (or umount as root).

#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the mount was made with, read by every call.
struct Share {
    // Absolute and without links, since main resolves it with realpath; a relative path would stop
    // working once FUSE goes to the background and changes the working directory to /.
    std::string root;
    std::chrono::microseconds delay{1000};
};

// The private data is main's Share, handed to fuse_main and returned again by Start. FUSE fills
// the context for the thread serving a call, so this works only inside one of the operations.
const Share& TheShare() { return *static_cast<const Share*>(fuse_get_context()->private_data); }

// The path in the folder shared, after the pause each call waits.
std::string Backing(const char* path) {
    const Share& share = TheShare();
    // Only the thread serving this call sleeps, so calls that FUSE serves on several threads wait
    // side by side, not one after another.
    std::this_thread::sleep_for(share.delay);
    // FUSE paths start with a slash, so no separator is added: root /srv/c and path /unit 1 give
    // /srv/c/unit 1.
    return share.root + path;
}

// Turns the -1 and errno of a system call into the negative error number FUSE expects. Wrapped
// directly around the call, it reads errno before the temporary path string is freed, which could
// otherwise change it.
int Result(int returned) { return returned < 0 ? -errno : 0; }

int GetAttributes(const char* path, struct stat* facts, fuse_file_info* file) {
    if (file != nullptr) {
        // Called for its pause alone; the descriptor already names the file. The other operations
        // that drop this result do the same.
        Backing(path);
        return Result(fstat(static_cast<int>(file->fh), facts));
    }
    // lstat describes a symbolic link itself; the kernel then follows it through ReadLink.
    return Result(lstat(Backing(path).c_str(), facts));
}

int Access(const char* path, int mask) { return Result(access(Backing(path).c_str(), mask)); }

int ReadLink(const char* path, char* into, size_t size) {
    // readlink writes no terminator, so one byte is kept for it: with size 5 the target abcdef
    // comes back as abcd and a zero.
    ssize_t length = readlink(Backing(path).c_str(), into, size - 1);
    if (length < 0) return -errno;
    into[length] = '\0';
    return 0;
}

// Hands over the whole folder in one call, which is why the offset is ignored and fill is given 0:
// FUSE then buffers the list itself. The pause is paid once a call, not once an entry.
int ReadFolder(const char* path, void* into, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
    DIR* folder = opendir(Backing(path).c_str());
    if (folder == nullptr) return -errno;
    while (const dirent* entry = readdir(folder)) {
        // Only the inode number and the file type are known from the entry; the rest stays zero
        // and is asked for through GetAttributes.
        struct stat facts {};
        facts.st_ino = entry->d_ino;
        facts.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(into, entry->d_name, &facts, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    closedir(folder);
    return 0;
}

int MakeFolder(const char* path, mode_t mode) { return Result(mkdir(Backing(path).c_str(), mode)); }
int Unlink(const char* path) { return Result(unlink(Backing(path).c_str())); }
int RemoveFolder(const char* path) { return Result(rmdir(Backing(path).c_str())); }
// The target is the link's text and is stored as given; only the place of the new link is mapped
// into the shared folder.
int SymbolicLink(const char* target, const char* path) {
    return Result(symlink(target, Backing(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    std::string source = Backing(from);
    // Joined by hand, because a second Backing would make one rename wait twice. Link does the
    // same.
    std::string target = TheShare().root + to;
    // renameat2 takes the caller's flags, such as RENAME_NOREPLACE, which plain rename has no room
    // for.
    return Result(renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags));
}

int Link(const char* from, const char* to) {
    std::string source = Backing(from);
    return Result(link(source.c_str(), (TheShare().root + to).c_str()));
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) {
        Backing(path);
        return Result(fchmod(static_cast<int>(file->fh), mode));
    }
    return Result(chmod(Backing(path).c_str(), mode));
}

int ChangeOwner(const char* path, uid_t owner, gid_t group, fuse_file_info* file) {
    if (file != nullptr) {
        Backing(path);
        return Result(fchown(static_cast<int>(file->fh), owner, group));
    }
    // lchown changes a link itself and leaves the file it points to alone.
    return Result(lchown(Backing(path).c_str(), owner, group));
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) {
        Backing(path);
        return Result(ftruncate(static_cast<int>(file->fh), size));
    }
    return Result(truncate(Backing(path).c_str(), size));
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file != nullptr) {
        Backing(path);
        return Result(futimens(static_cast<int>(file->fh), times));
    }
    return Result(utimensat(AT_FDCWD, Backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
    int fd = open(Backing(path).c_str(), file->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    // The descriptor stays in fh for the calls on this open file, until Release closes it; Open
    // keeps to the same rule.
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    int fd = open(Backing(path).c_str(), file->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char* path, char* into, size_t size, off_t offset, fuse_file_info* file) {
    Backing(path);
    // pread takes its own offset and leaves the descriptor's position alone, so reads served at
    // the same time on one open file do not disturb each other. Write relies on pwrite for the
    // same reason.
    ssize_t got = pread(static_cast<int>(file->fh), into, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* path, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    Backing(path);
    ssize_t written = pwrite(static_cast<int>(file->fh), bytes, size, offset);
    return written < 0 ? -errno : static_cast<int>(written);
}

int StatFileSystem(const char* path, struct statvfs* facts) {
    return Result(statvfs(Backing(path).c_str(), facts));
}

// FUSE calls this at each close of a descriptor by a program, possibly several times for one open,
// so fh itself must stay open here.
int Flush(const char* path, fuse_file_info* file) {
    Backing(path);
    // A duplicate closed, so that a held-back write error is told here, as close would.
    int duplicate = dup(static_cast<int>(file->fh));
    return duplicate < 0 ? -errno : Result(close(duplicate));
}

// Comes once for each open, after the last use of the file. It waits for no pause, as Flush has
// already had one, and FUSE ignores what it returns.
int Release(const char* /*path*/, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int Sync(const char* path, int dataOnly, fuse_file_info* file) {
    Backing(path);
    int fd = static_cast<int>(file->fh);
    return Result(dataOnly != 0 ? fdatasync(fd) : fsync(fd));
}

int SetAttribute(const char* path, const char* name, const char* value, size_t size, int flags) {
    return Result(lsetxattr(Backing(path).c_str(), name, value, size, flags));
}

int GetAttribute(const char* path, const char* name, char* value, size_t size) {
    // A size of 0 writes nothing and returns the length needed, which callers use to size their
    // buffer; ListAttributes behaves alike.
    ssize_t got = lgetxattr(Backing(path).c_str(), name, value, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int ListAttributes(const char* path, char* list, size_t size) {
    ssize_t got = llistxattr(Backing(path).c_str(), list, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int RemoveAttribute(const char* path, const char* name) {
    return Result(lremovexattr(Backing(path).c_str(), name));
}

void* Start(fuse_conn_info* /*connection*/, fuse_config* config) {
    // Numbers as the folder shared gives them, so that a file is one file by every route.
    config->use_ino = 1;
    // What init returns replaces the private data for later calls, so returning null here would
    // leave TheShare without a Share.
    return fuse_get_context()->private_data;
}

// Operations not set stay null. With lock and flock among them, the kernel of this machine keeps
// the locks.
fuse_operations Operations() {
    fuse_operations operations{};
    operations.init = Start;
    operations.getattr = GetAttributes;
    operations.access = Access;
    operations.readlink = ReadLink;
    operations.readdir = ReadFolder;
    operations.mkdir = MakeFolder;
    operations.symlink = SymbolicLink;
    operations.unlink = Unlink;
    operations.rmdir = RemoveFolder;
    operations.rename = Rename;
    operations.link = Link;
    operations.chmod = ChangeMode;
    operations.chown = ChangeOwner;
    operations.truncate = Truncate;
    operations.utimens = SetTimes;
    operations.create = Create;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.statfs = StatFileSystem;
    operations.flush = Flush;
    operations.release = Release;
    operations.fsync = Sync;
    operations.setxattr = SetAttribute;
    operations.getxattr = GetAttribute;
    operations.listxattr = ListAttributes;
    operations.removexattr = RemoveAttribute;
    return operations;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: slow-share FOLDER MOUNTPOINT [--delay-us N] [FUSE options]\n");
        return 2;
    }
    char* root = realpath(argv[1], nullptr);
    if (root == nullptr) {
        fprintf(stderr, "slow-share: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    Share share;
    share.root = root;
    free(root);
    // FUSE parses these as a command line of its own, so the program name must come first; the
    // shared folder is left out.
    std::vector<char*> fuseArguments{argv[0], argv[2]};
    for (int i = 3; i < argc; ++i) {
        // Takes the option and its value out of the list: FOLDER MOUNTPOINT --delay-us 500 -f
        // leaves FUSE with MOUNTPOINT -f. Without a value after it, the option goes to FUSE like
        // the others.
        if (std::strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
            share.delay = std::chrono::microseconds(std::strtol(argv[++i], nullptr, 10));
        } else {
            fuseArguments.push_back(argv[i]);
        }
    }
    fuse_operations operations = Operations();
    // Returns when the file system ends, so the Share on this stack outlives the calls that read
    // it.
    return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations,
                     &share);
}
