#pragma once

// The platform's own backend with a seam before each of its calls: a test
// runs its own step there (a second run, an editor's save, a link swapped in)
// or makes the call fail as the system's own would. The steps inside a call
// that only the POSIX backend opens to tests (the change of owner and mode,
// the moment after the exchange, the flushes) are reached there alone.

#include <cerrno>
#include <functional>

#include "convert/files/native_file_system.h"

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
    ChangeOwner,  // POSIX: within KeepMetadata, the fchown and fchmod of the new version
    ChangeMode,
    Replace,
    Exchanged,  // POSIX: right after the exchange, before its check
    FlushFile,  // POSIX
    FlushFolder,
    Memory,
    // A backup's calls:
    OpenOrMakeFolder,
    StoreCopy,
    KeepCopy,
    TakeBackCopy,
};

class SeamFileSystem : public NativeFileSystem {
  public:
    explicit SeamFileSystem(bool flush = false) : NativeFileSystem(flush) {}

    // Runs before each call; true makes that call fail.
    std::function<bool(Step)> before = [](Step) { return false; };
#ifndef _WIN32
    // The error a failed change of owner or mode gives, as a file system
    // without them gives ENOSYS.
    int refusal = ENOSYS;
#endif

    bool OpenFolder(const PathText& path, FolderHandle& folder) override {
        return !before(Step::OpenFolder) && NativeFileSystem::OpenFolder(path, folder);
    }
    bool OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                       FolderHandle& folder) override {
        return !before(Step::OpenFolder) && NativeFileSystem::OpenSubfolder(parent, entry, folder);
    }
    bool ListFolder(const FolderHandle& folder, const PathText& fileName, FileNames names,
                    FolderListing& listing) override {
        return !before(Step::List) &&
               NativeFileSystem::ListFolder(folder, fileName, names, listing);
    }
    OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name, SourceFile& file,
                              const ListedFile* listed = nullptr) override {
        if (before(Step::OpenForReading)) return OpenStatus::Refused;
        return NativeFileSystem::OpenForReading(folder, name, file, listed);
    }
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override {
        return !before(Step::Read) && NativeFileSystem::Read(handle, into, capacity, count);
    }
    ReplaceAccess CheckReplaceable(SourceFile& file) override {
        if (before(Step::CheckReplaceable)) return ReplaceAccess::NoWritePermission;
        return NativeFileSystem::CheckReplaceable(file);
    }
    TemporaryStatus CreateTemporary(const SourceFile& file, TemporaryFile& temporary) override {
        if (before(Step::CreateTemporary)) return TemporaryStatus::Failed;
        return NativeFileSystem::CreateTemporary(file, temporary);
    }
    bool Write(FileHandle temporary, const char* bytes, size_t count) override {
        // A failed write may still have written part of the bytes, as a full disk does.
        if (before(Step::Write))
            return NativeFileSystem::Write(temporary, bytes, count / 2) && false;
        return NativeFileSystem::Write(temporary, bytes, count);
    }
    bool FinishWriting(const TemporaryFile& temporary) override {
        return !before(Step::FinishWriting) && NativeFileSystem::FinishWriting(temporary);
    }
    KeepStatus KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) override {
        if (before(Step::KeepMetadata)) return KeepStatus::Failed;
        return NativeFileSystem::KeepMetadata(file, temporary);
    }
    ReplaceStatus ReplaceWithTemporary(const SourceFile& file, TemporaryFile& temporary) override {
        if (before(Step::Replace)) return ReplaceStatus::Failed;
        return NativeFileSystem::ReplaceWithTemporary(file, temporary);
    }
    bool OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                          const FolderHandle& like, FolderHandle& folder, bool& made) override {
        made = false;
        return !before(Step::OpenOrMakeFolder) &&
               NativeFileSystem::OpenOrMakeFolder(parent, name, like, folder, made);
    }
    CopyStatus StoreCopy(const FolderHandle& folder, const PathText& name, const SourceFile& file,
                         const char* bytes, size_t count, BackupCopy& copy) override {
        if (before(Step::StoreCopy)) return CopyStatus::Failed;
        return NativeFileSystem::StoreCopy(folder, name, file, bytes, count, copy);
    }
    // Failed, each leaves what it would have undone in place.
    bool KeepCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) override {
        return !before(Step::KeepCopy) && NativeFileSystem::KeepCopy(folder, name, copy);
    }
    bool TakeBackCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) override {
        return !before(Step::TakeBackCopy) && NativeFileSystem::TakeBackCopy(folder, name, copy);
    }
    MemorySource& Memory() override { return memory_; }

#ifndef _WIN32
    int ChangeOwner(int fd, uint32_t owner, uint32_t group) override {
        if (before(Step::ChangeOwner)) return Refused();
        return NativeFileSystem::ChangeOwner(fd, owner, group);
    }
    int ChangeMode(int fd, uint32_t mode) override {
        if (before(Step::ChangeMode)) return Refused();
        return NativeFileSystem::ChangeMode(fd, mode);
    }
    bool FlushToDisk(int fd, bool isFolder) override {
        return !before(isFolder ? Step::FlushFolder : Step::FlushFile) &&
               NativeFileSystem::FlushToDisk(fd, isFolder);
    }
    void AfterExchange() override { before(Step::Exchanged); }
#endif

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

#ifndef _WIN32
    int Refused() const {
        errno = refusal;
        return -1;
    }
#endif
};
