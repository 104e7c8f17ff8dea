#pragma once

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

class StoredBackup;

// What became of a backup to be stored. Anything but Stored keeps nothing new.
enum class BackupStatus {
    Stored,
    HeldByAnotherRun,  // another run holds the backup's path
    // The backup's path is another question file's, as where the backup
    // folder's file system takes two names that differ in case for one.
    PathTaken,
    Failed,         // not stored whole
    FileInBackups,  // the question file itself lies in a folder of the backups
    PlaceWalked,    // its place would lie in a folder the walk converts
};

// The folder that keeps the original of each question file before it is
// replaced, at the file's path below the folder walked; the folders on the
// way are made as needed, each with what a restore needs of the course
// folder it stands for. One for the run; the workers store into it side by
// side, and no two question files share a backup's path.
//
// No folder is ever both walked and used for backups, whatever the route
// (links, bind mounts): the walk asks before it enters a folder, each
// backup before it goes through one, and each side keeps out of what the
// other has had. Were they to meet, the walk would convert backups, or a
// backup would be stored over a file the walk converts.
class BackupFolder {
  public:
    // `root` is open, and is closed with this; `above` are the identities of
    // the folders that hold it, up to the system's root. `rootMade`: the run
    // made it, so that it stands for the one folder walked and takes its facts.
    BackupFolder(FileSystem& fs, const FolderHandle& root, std::vector<FileIdentity> above = {},
                 bool rootMade = false);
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

    // Before a folder is walked: the name of a folder of the root's that the
    // backups of this walk go into (none: the root).
    void WalkBelow(PathText firstLevel);

    // Stores `bytes`, the version read of `file`, the question file `name`
    // that the walk reached through `route`, at the names of its folders
    // below the one walked; `file.home`, the folder it lies in, tells
    // whether it lies among the backups. On any other status than Stored
    // nothing new is kept.
    BackupStatus Store(const CourseFolders& route, const PathText& name, const SourceFile& file,
                       std::string_view bytes, StoredBackup& stored);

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

    // The root as the folder walked, where it stands for it; null otherwise.
    const FolderHandle* RootStandsFor(const CourseFolders& route);
    // Opens the folder `name` of `parent` as OpenOrMakeFolder does, unless
    // the run has stored below a folder of `parent` whose name differs from
    // it in case alone, and the file system took the one for the other.
    bool OpenFolderOfItsOwn(const FolderHandle& parent, const PathText& name,
                            const FolderHandle& like, FolderHandle& folder, bool& made,
                            bool& taken);

    // A folder's name among those of its parent, case aside.
    struct NameKey {
        FileIdentity parent;
        PathText folded;
        bool operator==(const NameKey& other) const {
            return parent == other.parent && folded == other.folded;
        }
    };
    struct NameKeyHash {
        size_t operator()(const NameKey& key) const;
    };
    // The names the run's backups were stored below, each as first spelled;
    // its lock is held while a folder of that name is opened.
    struct NameShard {
        std::mutex mutex;
        std::unordered_map<NameKey, PathText, NameKeyHash> spelled;
    };
    static constexpr size_t kNameShards = 16;

    FileSystem& fs_;
    FolderHandle root_;
    const bool rootMade_;
    const std::vector<FileIdentity> above_;
    PathText firstLevel_;

    std::mutex mutex_;  // for what follows: the walk and the workers ask side by side
    std::unordered_set<FileIdentity, FileIdentityHash> walkedFolders_;
    std::unordered_set<FileIdentity, FileIdentityHash> backupFolders_;
    // Climbed from a link's target and found outside the root's tree.
    std::unordered_set<FileIdentity, FileIdentityHash> outsideFolders_;
    // A walk has entered a folder above the root: every backup would lie in what it converts.
    bool rootWalked_ = false;
    bool rootFactsAsked_ = false;
    bool rootFactsKept_ = false;
    NameShard names_[kNameShards];
};

// A backup just stored, taken back on every return that has not kept it: a
// backup stands only for a file that was replaced, and one taken back puts
// back the backup it displaced.
class StoredBackup {
  public:
    explicit StoredBackup(FileSystem& fs) : fs_(fs) {}
    ~StoredBackup();
    StoredBackup(const StoredBackup&) = delete;
    StoredBackup& operator=(const StoredBackup&) = delete;
    // The file it stands for has been replaced: the backup it displaced goes.
    void Keep();

  private:
    friend class BackupFolder;
    void Finish();

    FileSystem& fs_;
    FolderHandle folder_;
    const FolderHandle* standsFor_ = nullptr;  // the course folder, for its time
    PathText name_;
    BackupCopy copy_;
    bool stored_ = false;
};
