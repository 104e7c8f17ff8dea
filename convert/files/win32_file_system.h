#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/files/file_system.h"

// The calls that scanners, indexers and sync clients, opening files for
// moments at a time, may refuse: each is tried again for a while when the
// refusal is one that passes.
enum class Win32Call {
    OpenToRead,
    Read,
    CreateTemporary,
    RemoveLeftover,
    Check,
    Rename,
    OpenFolder,
    ListFolder,
};

// A refusal as a call gives it: its Win32 error, and the NT status behind it,
// which tells apart causes that share one error (a file whose deletion is
// pending opens as "access denied", as one the user may not read does).
struct Win32Refusal {
    uint32_t error = 0;
    uint32_t status = 0;
};

// The file system through Win32 calls. Win32 opens nothing relative to an
// open folder, so a FolderHandle holds its full path in the long form (\\?\ or
// \\?\UNC\), made once for the chosen folder; every name below it is joined
// to it as the listing gave it and never normalised again. No path is thus
// bound by 260 characters, and names such as "x." or "y " reach the entries
// they name. Whatever can be done through an open handle is done through it.
class Win32FileSystem : public FileSystem {
  public:
    // `flush`: each new version reaches the disk before it replaces a file.
    explicit Win32FileSystem(bool flush = false);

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
    bool KeepInPlace(FolderHandle& folder) override;
    bool LastFailureWasExhaustion() const override;

  protected:
    // Seams for tests: a refusal to give in place of the call's own result
    // (none while its error is 0), and the pause between two tries.
    virtual Win32Refusal InjectedRefusal(Win32Call /*call*/) { return {}; }
    virtual void Pause(uint32_t milliseconds);
    // The pieces of metadata that a rewrite copies, each a seam of its own.
    virtual bool KeepSecurity(FileHandle source, FileHandle temporary);
    virtual bool KeepStreams(const PathText& source, FileHandle sourceHandle,
                             const PathText& temporary);
    // The list of a file's streams (FILE_STREAM_INFO records), whole or not
    // at all; GetLastError tells why not.
    virtual bool ListStreams(FileHandle file, void* into, uint32_t capacity);

  private:
    // Calls `attempt` until it succeeds, fails for good, or has been refused
    // briefly for about two seconds; GetLastError tells the last failure.
    template <class Attempt>
    bool Retrying(Win32Call call, Attempt attempt);
    // A folder opened for its listing, or INVALID_HANDLE_VALUE.
    void* OpenFolderHandle(const PathText& path, bool followLink);
    OpenStatus FollowUnixLink(const FolderHandle& folder, SourceFile& file, bool& followed);
    // Why the file at `path` may not be replaced now: no longer the version
    // `read`, or held; nothing when it still is that version.
    std::optional<ReplaceStatus> CheckStillAsRead(const PathText& path, const FileFacts& read);
    bool Rename(FileHandle temporary, const PathText& target);
    // Creates the temporary file at `path`, clearing a leftover there first,
    // for a question file of `questionAttributes`.
    TemporaryStatus CreateTemporaryAt(const PathText& path, uint32_t questionAttributes,
                                      TemporaryFile& temporary);
    // What KeepMetadata gives the new version `made` at `madePath`.
    KeepStatus KeepMetadataAt(const SourceFile& file, FileHandle made, const PathText& madePath,
                              bool withSecurity);
    // KeepSecurity for a backup's copy or folder, where its volume holds an
    // access list at all.
    bool KeepSecurityWhereHeld(FileHandle source, FileHandle target);
    // What a restore needs of `file`, given to its backup's copy at `stagedPath`.
    bool KeepBackupMetadata(const SourceFile& file, const TemporaryFile& staged,
                            const PathText& stagedPath);
    // Puts a backup's copy, complete and open at `made`, at `name` in
    // `folder`, holding the backup there before aside.
    CopyStatus PlaceCopy(const FolderHandle& folder, const PathText& name, void* made,
                         const PathText& stagedPath, BackupCopy& copy);
    // Whether `path` lies on a share that smbnetfs mounts, under Wine.
    bool OnSmbNetFsUnderWine(const PathText& path) const;
    // CreateTemporary there: the temporary file at `path`, and a stand-in
    // through which it is renamed once closed.
    TemporaryStatus CreateTemporaryOnSmbNetFs(const SourceFile& file, const PathText& path,
                                              TemporaryFile& temporary);
    // ReplaceWithTemporary there, once the checks are made; closes `temporary`.
    ReplaceStatus ReplaceOnSmbNetFs(const SourceFile& file, TemporaryFile& temporary);
    // Removes the closed file at `path` while it is still the one of
    // `identity`; true when it is gone, or no longer that file.
    bool RemoveOnceLetGo(const PathText& path, const FileIdentity& identity);

    bool flush_;
    std::atomic<bool> posixRenameRefused_{false};
    // Under Wine, which shows a Unix symbolic link as the file it leads to.
    bool underWine_;
    // Under Wine: where shares are mounted through smbnetfs (Unix paths, from
    // the mount table), on which Wine can neither rename nor remove an open
    // file, nor tell that it could not. Read once, when the backend is made.
    std::vector<std::string> smbNetFsMounts_;
};

// The long form of `path`: made absolute, then given the long prefix (the UNC
// one for a share). A path already in that form is kept as it is.
PathText LongPathForm(const PathText& path);
