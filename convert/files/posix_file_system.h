#pragma once

#include "convert/files/file_system.h"
#include "convert/files/posix_descriptor.h"

// The file system through POSIX calls (with Linux's own where they close a
// race): each folder is a descriptor, and every step is made relative to it.
class PosixFileSystem : public FileSystem {
  public:
    // `flush`: each new version reaches the disk before it replaces a file,
    // and the folder's entry after it.
    explicit PosixFileSystem(bool flush = false);

    bool OpenFolder(const PathText& path, FolderHandle& folder) override;
    bool OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                       FolderHandle& folder) override;
    void CloseFolder(FolderHandle& folder) override;
    bool ListFolder(const FolderHandle& folder, const PathText& fileName, FileNames names,
                    FolderListing& listing) override;

    OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name, SourceFile& file,
                              const ListedFile* listed = nullptr) override;
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override;
    void EndReading(SourceFile& file) override;
    void CloseSource(SourceFile& file) override;
    ReplaceAccess CheckReplaceable(SourceFile& file) override;

    TemporaryStatus CreateTemporary(const SourceFile& file, TemporaryFile& temporary) override;
    bool Write(FileHandle temporary, const char* bytes, size_t count) override;
    bool FinishWriting(const TemporaryFile& temporary) override;
    KeepStatus KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) override;
    ReplaceStatus ReplaceWithTemporary(const SourceFile& file, TemporaryFile& temporary) override;
    void DiscardTemporary(const SourceFile& file, const TemporaryFile& temporary) override;
    void RemoveLeftover(const FolderHandle& folder, const PathText& name) override;
    bool OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                          const FolderHandle& like, FolderHandle& folder, bool& made) override;
    bool SpellsName(const FolderHandle& folder, const PathText& name) override;
    bool KeepFolderFacts(const FolderHandle& like, const FolderHandle& folder) override;
    void KeepFolderTime(const FolderHandle& like, const FolderHandle& folder) override;
    void ClearCopyLeftovers(const FolderHandle& folder, const PathText& name) override;
    CopyStatus StoreCopy(const FolderHandle& folder, const PathText& name, const SourceFile& file,
                         const char* bytes, size_t count, BackupCopy& copy) override;
    bool KeepCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) override;
    bool TakeBackCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) override;
    void CloseCopy(BackupCopy& copy) override;
    NameFound FindFile(const FolderHandle& folder, const PathText& name, const ListedFile* listed,
                       PathText& found) override;
    bool OpenParent(const FolderHandle& folder, FolderHandle& parent) override;
    bool KeepInPlace(FolderHandle& /*folder*/) override { return true; }
    bool LastFailureWasExhaustion() const override;

  protected:
    // The flush of a file's data, or of a folder's entries; a seam for tests.
    virtual bool FlushToDisk(int fd, bool isFolder);
    // fchown and fchmod of the new version, seams for file systems that refuse them.
    virtual int ChangeOwner(int fd, uint32_t owner, uint32_t group);
    virtual int ChangeMode(int fd, uint32_t mode);
    // Called right after the exchange, before what it did is checked; a seam
    // for tests, where an editor's save or another run lands in that moment.
    virtual void AfterExchange() {}

  private:
    bool flush_;
    // The process's own descriptors in /proc, through which a file looked at
    // is opened; none where /proc is not mounted.
    Descriptor procFds_;
    // Where the system cannot exchange two names: renamed over, once checked.
    ReplaceStatus ReplaceByRename(const SourceFile& file, const TemporaryFile& temporary);
    // Puts a backup's copy, complete under its temporary name in `at`, at
    // `name`, holding the backup there before aside.
    CopyStatus PlaceCopy(int at, const PathText& name, const TemporaryFile& staged,
                         BackupCopy& copy);
};
