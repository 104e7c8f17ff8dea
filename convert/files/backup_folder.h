#pragma once

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

class StoredBackup;

// PathTaken: the backup's path is another question file's, as where the
// backup folder's file system takes two names that differ in case for one.
enum class BackupStatus { Stored, HeldByAnotherRun, PathTaken, Failed };

// The folder that keeps the original of each question file before it is
// replaced, at the file's path below the folder walked; the folders on the
// way are made as needed, each with what a restore needs of the course
// folder it stands for. One for the run; the workers store into it side by
// side, and no two question files share a backup's path.
class BackupFolder {
  public:
    // `root` is open, and is closed with this. `rootMade`: the run made it,
    // so that it stands for the one folder walked and takes its facts.
    BackupFolder(FileSystem& fs, const FolderHandle& root, bool rootMade = false)
        : fs_(fs), root_(root), rootMade_(rootMade) {}
    ~BackupFolder() { fs_.CloseFolder(root_); }
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;

    // Before a folder is walked: its path as the walk shows it, the folder
    // it is, which no backup may ever enter, and the name of a folder of
    // the root's that the backups of this walk go into (none: the root).
    void WalkBelow(const PathText& walked, const FileIdentity& walkedIdentity, PathText firstLevel);

    // Stores `bytes`, the version read of `file`, the question file the
    // walk shows at `shownPath` and reached through `route`. On any other
    // status than Stored nothing new is kept.
    BackupStatus Store(const PathText& shownPath, const CourseFolders& route,
                       const SourceFile& file, std::string_view bytes, StoredBackup& stored);

  private:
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
    PathText walked_;
    FileIdentity walkedIdentity_;
    PathText firstLevel_;
    std::mutex mutex_;  // guards the two that follow, which the workers share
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
