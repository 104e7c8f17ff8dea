#pragma once

#include "file_system.h"

// The file system through Win32 calls. Every path is handed to Windows in its
// long form (\\?\ or \\?\UNC\), so no path is bound by 260 characters.
class Win32FileSystem : public FileSystem {
  public:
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
};

// The long form of `path`: made absolute, then given the long prefix (the UNC one
// for a share). A path already in that form is kept.
PathText LongPathForm(const PathText& path);
