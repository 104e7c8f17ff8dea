#pragma once

#include "file_system.h"

// The file system through POSIX calls.
class PosixFileSystem : public FileSystem {
  public:
    PosixFileSystem();

    bool ListSubfolders(const PathText& folder, FolderIdentity& identity,
                        std::vector<PathText>& names) override;
    bool IdentifyFolder(const PathText& folder, FolderIdentity& identity) override;
    OpenStatus OpenForReading(const PathText& file, FileHandle& handle, FileFacts& facts) override;
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override;
    bool CreateForWriting(const PathText& file, const FileFacts& facts,
                          FileHandle& handle) override;
    bool Write(FileHandle handle, const char* bytes, size_t count) override;
    bool Close(FileHandle handle) override;
    bool ApplyAttributes(const PathText& file, const FileFacts& facts) override;
    bool Replace(const PathText& from, const PathText& to) override;
    bool Remove(const PathText& file) override;

  private:
    unsigned creationMask_;  // the process's umask, read once
};
