// What the POSIX backend learns of the file system a folder lies on: whether
// it may hold write errors back, and whether it is smbnetfs, with the ways
// smbnetfs needs.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "convert/files/mount_table.h"
#include "convert/files/posix_backend.h"
#include "convert/files/posix_file_system.h"

using namespace posix_files;

namespace {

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
    std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const MountEntry& entry : ParseMountTable(text)) {
        if (entry.device == numbers) return entry.type == "fuse.smbnetfs";
    }
    return false;
}

}  // namespace

namespace posix_files {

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

bool IsOnNetwork(int fd) {
    struct statfs facts;
    return fstatfs(fd, &facts) != 0 || IsNetworkType(static_cast<unsigned long>(facts.f_type));
}

bool IsOnSmbNetFs(int fd, unsigned long type) {
    struct stat facts;
    return type == kFuseType && fstat(fd, &facts) == 0 &&
           IsSmbNetFsMount(static_cast<uint64_t>(facts.st_dev));
}

bool OnSmbNetFs(const FolderHandle& folder) {
    if (folder.onSmbNetFs != Learned::Unknown) return folder.onSmbNetFs == Learned::Yes;
    int fd = static_cast<int>(folder.handle);
    struct statfs system;
    return fstatfs(fd, &system) == 0 && IsOnSmbNetFs(fd, static_cast<unsigned long>(system.f_type));
}

bool LetGo(int fd) {
    Descriptor placeholder(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return placeholder.get() >= 0 && dup3(placeholder.get(), fd, O_CLOEXEC) >= 0;
}

}  // namespace posix_files
