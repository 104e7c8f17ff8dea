#pragma once

#include <sys/stat.h>

#include "file_system.h"

// The file system through POSIX calls (with Linux's own where they close a
// race): each folder is a descriptor, and every step is made relative to it.
class PosixFileSystem : public FileSystem {
  public:
    bool OpenFolder(const PathText& path, Folder& folder) override;
    bool OpenSubfolder(const Folder& parent, const FolderEntry& entry, Folder& folder) override;
    void CloseFolder(Folder& folder) override;
    bool ListFolder(const Folder& folder, const PathText& fileName,
                    FolderListing& listing) override;

    OpenStatus OpenForReading(const Folder& folder, const PathText& name,
                              SourceFile& file) override;
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override;
    void EndReading(SourceFile& file) override;
    void CloseSource(SourceFile& file) override;
    ReplaceAccess CheckReplaceable(const SourceFile& file) override;

    TemporaryStatus CreateTemporary(const SourceFile& file, FileHandle& temporary) override;
    bool Write(FileHandle temporary, const char* bytes, size_t count) override;
    bool FinishWriting(FileHandle temporary) override;
    KeepStatus KeepMetadata(const SourceFile& file, FileHandle temporary) override;
    ReplaceStatus ReplaceWithTemporary(const SourceFile& file, FileHandle temporary) override;
    void DiscardTemporary(const SourceFile& file, FileHandle temporary) override;
    void RemoveLeftover(const Folder& folder, const PathText& name) override;

  private:
    // Where the system cannot exchange two names: checked, then renamed.
    ReplaceStatus ReplaceByRename(const SourceFile& file, const struct stat& ours,
                                  FileHandle temporary);
};
