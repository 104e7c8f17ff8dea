#pragma once

#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

class StoredBackup;

// What became of a backup to be stored.
enum class BackupStatus {
    Stored,
    Failed,         // not stored whole: nothing new is kept
    FileInBackups,  // the question file itself lies in a folder of the backups
    PlaceWalked,    // its place would lie in a folder the walk converts
};

// The folder that keeps the original of each question file before it is
// replaced, at the file's path below the folder walked; the folders on the
// way are made as needed. One for the run; the workers store into it side by
// side, since two question files never share a backup's path.
//
// No folder is ever both walked and used for backups, whatever the route
// (links, bind mounts): the walk asks before it enters a folder, each
// backup before it goes through one, and each side keeps out of what the
// other has had. Were they to meet, the walk would convert backups, or a
// backup would be stored over a file the walk converts.
class BackupFolder {
  public:
    // `root` is open, and is closed with this; `above` are the identities of
    // the folders that hold it, up to the system's root.
    BackupFolder(FileSystem& fs, const FolderHandle& root, std::vector<FileIdentity> above);
    ~BackupFolder() { fs_.CloseFolder(root_); }
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;

    // A folder that a walk converts, known before it is walked (a FOLDER):
    // no backup ever goes through it.
    void AddWalked(const FileIdentity& folder);

    // Whether `folder`, reached where it may lie anywhere (a link's target, a
    // FOLDER), lies inside the root or a folder a backup has gone through:
    // its parents are climbed. Safe beside the walk, for a listing ahead.
    bool LiesInBackups(const FolderHandle& folder);

    // Before a walk enters `folder`: false when it is the root, lies inside
    // it (`liesInBackups`, as LiesInBackups found where it was asked), or a
    // backup has gone through it, for the walk never enters those; otherwise
    // no backup goes through it from then on.
    bool AdmitsWalk(const FolderHandle& folder, bool liesInBackups);

    // Before a folder is walked: its path as the walk shows it, and the name
    // of a folder of the root's that the backups of this walk go into (none:
    // the root).
    void WalkBelow(const PathText& walked, PathText firstLevel);

    // Stores `bytes`, the version read of the question file the walk shows
    // at `shownPath`, whose facts were `facts` and which lies in `home`.
    // Anything but Stored keeps nothing new.
    BackupStatus Store(const PathText& shownPath, std::string_view bytes, const FileFacts& facts,
                       const FolderHandle& home, StoredBackup& stored);

  private:
    enum class Climb { IntoBackups, Outside, Unknown };
    // Where the climb from `folder` up its parents ends; `climbed` gets them.
    Climb ClimbFrom(const FolderHandle& folder, std::vector<FileIdentity>& climbed);
    bool IsAbove(const FileIdentity& folder) const;
    // Whether a question file in `home` may be converted: false when the
    // folder is among the backups.
    bool AdmitsFileIn(const FolderHandle& home);
    // No backup goes through `folder` from now on; false when one has.
    bool ClaimForWalk(const FileIdentity& folder, bool entered);
    // No walk enters `folder` from now on; false when one has.
    bool ClaimForBackups(const FileIdentity& folder);

    FileSystem& fs_;
    FolderHandle root_;
    const std::vector<FileIdentity> above_;
    PathText walked_;
    PathText firstLevel_;

    std::mutex mutex_;  // for what follows: the walk and the workers ask side by side
    std::unordered_set<FileIdentity, FileIdentityHash> walkedFolders_;
    std::unordered_set<FileIdentity, FileIdentityHash> backupFolders_;
    // Climbed from a link's target and found outside the root's tree.
    std::unordered_set<FileIdentity, FileIdentityHash> outsideFolders_;
    // A walk has entered a folder above the root: every backup would lie in what it converts.
    bool rootWalked_ = false;
};

// A backup just stored, taken back on every return that has not kept it: a
// backup stands only for a file that was replaced.
class StoredBackup {
  public:
    explicit StoredBackup(FileSystem& fs) : fs_(fs) {}
    ~StoredBackup();
    StoredBackup(const StoredBackup&) = delete;
    StoredBackup& operator=(const StoredBackup&) = delete;
    // The file it stands for has been replaced.
    void Keep() { stored_ = false; }

  private:
    friend class BackupFolder;
    FileSystem& fs_;
    FolderHandle folder_;
    PathText name_;
    FileIdentity identity_;
    bool stored_ = false;
};
