#include "posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Closes a directory stream on every return.
class DirectoryStream {
  public:
    explicit DirectoryStream(const PathText& folder) : stream_(opendir(folder.c_str())) {}
    ~DirectoryStream() {
        if (stream_ != nullptr) closedir(stream_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return stream_; }

  private:
    DIR* stream_;
};

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool MayBeFolder(const dirent& entry) {
    return entry.d_type == DT_DIR || entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN;
}

void SetIdentity(const struct stat& facts, FolderIdentity& identity) {
    identity.volume = static_cast<uint64_t>(facts.st_dev);
    identity.index = static_cast<uint64_t>(facts.st_ino);
}

}  // namespace

PosixFileSystem::PosixFileSystem() {
    mode_t mask = umask(0);
    umask(mask);
    creationMask_ = mask;
}

bool PosixFileSystem::ListSubfolders(const PathText& folder, FolderIdentity& identity,
                                     std::vector<PathText>& names) {
    names.clear();
    DirectoryStream stream(folder);
    if (stream.get() == nullptr) return false;
    int fd = dirfd(stream.get());
    // The open folder itself, so no path is looked up again.
    struct stat own;
    if (fstat(fd, &own) != 0) return false;
    SetIdentity(own, identity);
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (entry == nullptr) return errno == 0;
        if (IsDotOrDotDot(entry->d_name) || !MayBeFolder(*entry)) continue;
        // Links, and entries of file systems that give no type, are looked up
        // beside the listing; links are followed.
        struct stat facts;
        if (entry->d_type == DT_DIR ||
            (fstatat(fd, entry->d_name, &facts, 0) == 0 && S_ISDIR(facts.st_mode))) {
            names.emplace_back(entry->d_name);
        }
    }
}

bool PosixFileSystem::IdentifyFolder(const PathText& folder, FolderIdentity& identity) {
    struct stat facts;
    if (stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return false;
    SetIdentity(facts, identity);
    return true;
}

OpenStatus PosixFileSystem::OpenForReading(const PathText& file, FileHandle& handle,
                                           FileFacts& facts) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat linkFacts;
        // A dangling link is there, though it leads nowhere.
        if ((errno == ENOENT || errno == ENOTDIR) && lstat(file.c_str(), &linkFacts) != 0) {
            return OpenStatus::Absent;
        }
        return OpenStatus::Refused;
    }
    struct stat fileFacts;
    if (fstat(fd, &fileFacts) != 0) {
        close(fd);
        return OpenStatus::Refused;
    }
    if (S_ISDIR(fileFacts.st_mode)) {
        close(fd);
        return OpenStatus::IsFolder;
    }
    if (!S_ISREG(fileFacts.st_mode)) {
        close(fd);
        return OpenStatus::Refused;
    }
    facts.size = static_cast<uint64_t>(fileFacts.st_size);
    facts.attributes = static_cast<uint32_t>(fileFacts.st_mode & 07777);
    facts.readOnly = (fileFacts.st_mode & S_IWUSR) == 0;
    handle = fd;
    return OpenStatus::Opened;
}

bool PosixFileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    for (;;) {
        ssize_t got = read(static_cast<int>(handle), into, capacity);
        if (got >= 0) {
            count = static_cast<size_t>(got);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool PosixFileSystem::CreateForWriting(const PathText& file, const FileFacts& facts,
                                       FileHandle& handle) {
    // Never through a link, never over a file that is there; with the
    // question file's own permissions, as far as the umask lets them through.
    mode_t mode = static_cast<mode_t>(facts.attributes & 0777);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    handle = fd;
    return true;
}

bool PosixFileSystem::Write(FileHandle handle, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(static_cast<int>(handle), bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool PosixFileSystem::Close(FileHandle handle) { return close(static_cast<int>(handle)) == 0; }

bool PosixFileSystem::ApplyAttributes(const PathText& file, const FileFacts& facts) {
    mode_t mode = static_cast<mode_t>(facts.attributes & 07777);
    // Creation gave the file its mode already, unless the umask took bits away.
    if ((mode & ~static_cast<mode_t>(creationMask_)) == mode) return true;
    return chmod(file.c_str(), mode) == 0;
}

bool PosixFileSystem::Replace(const PathText& from, const PathText& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool PosixFileSystem::Remove(const PathText& file) {
    return unlink(file.c_str()) == 0 || errno == ENOENT;
}
