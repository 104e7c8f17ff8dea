#pragma once

#include <string_view>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

class StoredBackup;

// The folder that keeps the original of each question file before it is
// replaced, at the file's path below the folder walked; the folders on the
// way are made as needed. One for the run; the workers store into it side by
// side, since two question files never share a backup's path.
class BackupFolder {
  public:
    // `root` is open, and is closed with this.
    BackupFolder(FileSystem& fs, const FolderHandle& root) : fs_(fs), root_(root) {}
    ~BackupFolder() { fs_.CloseFolder(root_); }
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;

    // Before a folder is walked: its path as the walk shows it, the folder
    // it is, which no backup may ever enter, and the name of a folder of
    // the root's that the backups of this walk go into (none: the root).
    void WalkBelow(const PathText& walked, const FileIdentity& walkedIdentity, PathText firstLevel);

    // Stores `bytes`, the version read of the question file the walk shows
    // at `shownPath`, whose facts were `facts`. False, with nothing new
    // kept, when it could not be stored whole.
    bool Store(const PathText& shownPath, std::string_view bytes, const FileFacts& facts,
               StoredBackup& stored);

  private:
    FileSystem& fs_;
    FolderHandle root_;
    PathText walked_;
    FileIdentity walkedIdentity_;
    PathText firstLevel_;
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
