#pragma once

// The POSIX backend with a seam before each of its calls: a test runs its own
// step there (a second run, an editor's save, a link swapped in) or makes the
// call fail as the system's own would.

#include <cerrno>
#include <functional>

#include "convert/files/posix_file_system.h"

enum class Step {
    OpenFolder,
    List,
    OpenForReading,
    Read,
    CheckReplaceable,
    CreateTemporary,
    Write,
    FinishWriting,
    KeepMetadata,
    ChangeOwner,  // within KeepMetadata, the fchown and fchmod of the new version
    ChangeMode,
    Replace,
    Exchanged,  // right after the exchange, before its check
    FlushFile,
    FlushFolder,
    Memory,
};

class SeamFileSystem : public PosixFileSystem {
  public:
    explicit SeamFileSystem(bool flush = false) : PosixFileSystem(flush) {}

    // Runs before each call; true makes that call fail.
    std::function<bool(Step)> before = [](Step) { return false; };
    // The error a failed change of owner or mode gives, as a file system
    // without them gives ENOSYS.
    int refusal = ENOSYS;

    bool OpenFolder(const PathText& path, FolderHandle& folder) override {
        return !before(Step::OpenFolder) && PosixFileSystem::OpenFolder(path, folder);
    }
    bool OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                       FolderHandle& folder) override {
        return !before(Step::OpenFolder) && PosixFileSystem::OpenSubfolder(parent, entry, folder);
    }
    bool ListFolder(const FolderHandle& folder, const PathText& fileName,
                    FolderListing& listing) override {
        return !before(Step::List) && PosixFileSystem::ListFolder(folder, fileName, listing);
    }
    OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name, SourceFile& file,
                              const FileFacts* listed = nullptr) override {
        if (before(Step::OpenForReading)) return OpenStatus::Refused;
        return PosixFileSystem::OpenForReading(folder, name, file, listed);
    }
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override {
        return !before(Step::Read) && PosixFileSystem::Read(handle, into, capacity, count);
    }
    ReplaceAccess CheckReplaceable(SourceFile& file) override {
        if (before(Step::CheckReplaceable)) return ReplaceAccess::NoWritePermission;
        return PosixFileSystem::CheckReplaceable(file);
    }
    TemporaryStatus CreateTemporary(const SourceFile& file, TemporaryFile& temporary) override {
        if (before(Step::CreateTemporary)) return TemporaryStatus::Failed;
        return PosixFileSystem::CreateTemporary(file, temporary);
    }
    bool Write(FileHandle temporary, const char* bytes, size_t count) override {
        // A failed write may still have written part of the bytes, as a full disk does.
        if (before(Step::Write))
            return PosixFileSystem::Write(temporary, bytes, count / 2) && false;
        return PosixFileSystem::Write(temporary, bytes, count);
    }
    bool FinishWriting(FileHandle temporary) override {
        return !before(Step::FinishWriting) && PosixFileSystem::FinishWriting(temporary);
    }
    KeepStatus KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) override {
        if (before(Step::KeepMetadata)) return KeepStatus::Failed;
        return PosixFileSystem::KeepMetadata(file, temporary);
    }
    int ChangeOwner(int fd, uint32_t owner, uint32_t group) override {
        if (before(Step::ChangeOwner)) return Refused();
        return PosixFileSystem::ChangeOwner(fd, owner, group);
    }
    int ChangeMode(int fd, uint32_t mode) override {
        if (before(Step::ChangeMode)) return Refused();
        return PosixFileSystem::ChangeMode(fd, mode);
    }
    ReplaceStatus ReplaceWithTemporary(const SourceFile& file,
                                       const TemporaryFile& temporary) override {
        if (before(Step::Replace)) return ReplaceStatus::Failed;
        return PosixFileSystem::ReplaceWithTemporary(file, temporary);
    }
    bool FlushToDisk(int fd, bool isFolder) override {
        return !before(isFolder ? Step::FlushFolder : Step::FlushFile) &&
               PosixFileSystem::FlushToDisk(fd, isFolder);
    }
    void AfterExchange() override { before(Step::Exchanged); }
    MemorySource& Memory() override { return memory_; }

  private:
    // The heap, each request for more of it a step of the seam.
    class SeamMemory : public MemorySource {
      public:
        explicit SeamMemory(SeamFileSystem& fs) : fs_(fs) {}
        void* Reallocate(void* block, size_t size) override {
            return fs_.before(Step::Memory) ? nullptr : MemorySource::Reallocate(block, size);
        }

      private:
        SeamFileSystem& fs_;
    };
    SeamMemory memory_{*this};

    int Refused() const {
        errno = refusal;
        return -1;
    }
};
