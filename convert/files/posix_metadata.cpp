// The POSIX backend's copy of what a question file has beside its bytes, to
// its new version or its backup: owner and group, extended attributes and
// access lists, mode, and time.

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "convert/files/posix_backend.h"
#include "convert/files/posix_file_system.h"

using namespace posix_files;

namespace {

// Whether the new version already reads back the file's owner and group, and
// with `withMode` its mode: then a refused change loses nothing.
bool ReadsBackAs(int fd, const FileFacts& facts, bool withMode) {
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_uid == facts.owner && now.st_gid == facts.group &&
           (!withMode || (now.st_mode & 07777) == (facts.attributes & 07777));
}

}  // namespace

namespace posix_files {

bool HasExtendedAttributes(int fd, const FolderHandle& home) {
    if (home.onSmbNetFs == Learned::Yes) return false;
    ssize_t size = flistxattr(fd, nullptr, 0);
    // Where the file system has none at all, there is nothing to keep.
    return size != 0 && !(size < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

bool IsRefusedByFileSystem(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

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

}  // namespace posix_files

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
