#include "convert/files/posix_file_system.h"

// The POSIX backend's making, and what tells a shortage apart.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "convert/files/posix_backend.h"

PosixFileSystem::PosixFileSystem(bool flush)
    : flush_(flush), procFds_(open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

bool PosixFileSystem::FlushToDisk(int fd, bool isFolder) {
    // A folder's entries need fsync; a file's data, fdatasync.
    return (isFolder ? fsync(fd) : fdatasync(fd)) == 0;
}

bool PosixFileSystem::LastFailureWasExhaustion() const {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM;
}
