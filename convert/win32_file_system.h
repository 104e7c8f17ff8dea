#pragma once

#include "file_system.h"

// The file system through Win32 calls. Win32 opens nothing relative to an
// open folder, so a FolderHandle holds its full path in the long form (\\?\ or
// \\?\UNC\), made once for the chosen folder; every name below it is joined
// to it as the listing gave it and never normalised again. No path is thus
// bound by 260 characters, and names such as "x." or "y " reach the entries
// they name. Whatever can be done through an open handle is done through it.
class Win32FileSystem : public FileSystem {
  public:
    bool OpenFolder(const PathText& path, FolderHandle& folder) override;
    bool OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                       FolderHandle& folder) override;
    void CloseFolder(FolderHandle& folder) override;
    bool ListFolder(const FolderHandle& folder, const PathText& fileName,
                    FolderListing& listing) override;

    OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name,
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
    void RemoveLeftover(const FolderHandle& folder, const PathText& name) override;
};

// The long form of `path`: made absolute, then given the long prefix (the UNC
// one for a share). A path already in that form is kept as it is.
PathText LongPathForm(const PathText& path);
