#include "convert/files/backup_folder.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The names of a path's folders and file, as the walk joined them.
std::vector<PathText> NamesOf(const PathText& relative) {
    std::vector<PathText> names;
    size_t start = 0;
    for (size_t at; (at = relative.find(kPathSeparator, start)) != PathText::npos; start = at + 1) {
        names.push_back(relative.substr(start, at - start));
    }
    names.push_back(relative.substr(start));
    return names;
}

}  // namespace

BackupFolder::BackupFolder(FileSystem& fs, const FolderHandle& root,
                           std::vector<FileIdentity> above)
    : fs_(fs), root_(root), above_(std::move(above)) {
    if (root_.identity.known()) backupFolders_.insert(root_.identity);
}

void BackupFolder::AddWalked(const FileIdentity& folder) { ClaimForWalk(folder, true); }

bool BackupFolder::AdmitsWalk(const FolderHandle& folder, bool liesInBackups) {
    if (liesInBackups) {
        ClaimForBackups(folder.identity);
        return false;
    }
    return ClaimForWalk(folder.identity, true);
}

void BackupFolder::WalkBelow(const PathText& walked, PathText firstLevel) {
    walked_ = walked;
    firstLevel_ = std::move(firstLevel);
}

bool BackupFolder::IsAbove(const FileIdentity& folder) const {
    return std::find(above_.begin(), above_.end(), folder) != above_.end();
}

bool BackupFolder::ClaimForWalk(const FileIdentity& folder, bool entered) {
    if (!folder.known()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (backupFolders_.count(folder) != 0) return false;
    walkedFolders_.insert(folder);
    if (entered && IsAbove(folder)) rootWalked_ = true;
    return true;
}

bool BackupFolder::ClaimForBackups(const FileIdentity& folder) {
    if (!folder.known()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (walkedFolders_.count(folder) != 0) return false;
    backupFolders_.insert(folder);
    return true;
}

bool BackupFolder::AdmitsFileIn(const FolderHandle& home) {
    if (home.identity.known()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (walkedFolders_.count(home.identity) != 0) return true;
        if (backupFolders_.count(home.identity) != 0) return false;
    }
    // A link's target's folder, which may lie anywhere: among the backups
    // too, which are never converted. Where the backend could not tell its
    // identity cheaply, its parents tell: no backup lies in the root itself.
    return !LiesInBackups(home) && ClaimForWalk(home.identity, false);
}

bool BackupFolder::LiesInBackups(const FolderHandle& folder) {
    std::vector<FileIdentity> climbed;
    Climb end = ClimbFrom(folder, climbed);
    // Below one of these, no climb need go further: none is the root's, nor above it.
    if (end == Climb::Outside) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const FileIdentity& above : climbed) {
            if (!IsAbove(above)) outsideFolders_.insert(above);
        }
    }
    return end == Climb::IntoBackups;
}

BackupFolder::Climb BackupFolder::ClimbFrom(const FolderHandle& folder,
                                            std::vector<FileIdentity>& climbed) {
    FolderHandle at = folder;
    bool ownsAt = false;
    for (;;) {
        FolderHandle parent;
        bool opened = fs_.OpenParent(at, parent);
        bool atTheTop = opened && parent.identity == at.identity;
        if (ownsAt) fs_.CloseFolder(at);
        // Where no parent can be opened, nothing tells of one: the folder is
        // taken as the walk found it.
        if (!opened) return Climb::Unknown;
        if (atTheTop || !parent.identity.known()) {
            fs_.CloseFolder(parent);
            return atTheTop ? Climb::Outside : Climb::Unknown;
        }
        at = parent;
        ownsAt = true;
        climbed.push_back(at.identity);
        std::lock_guard<std::mutex> lock(mutex_);
        bool inBackups = backupFolders_.count(at.identity) != 0;
        // Below a folder of the course, or one known to lie outside the
        // backups, and not above the root.
        bool outside =
            (walkedFolders_.count(at.identity) != 0 || outsideFolders_.count(at.identity) != 0) &&
            !IsAbove(at.identity);
        if (inBackups || outside) {
            fs_.CloseFolder(at);
            return inBackups ? Climb::IntoBackups : Climb::Outside;
        }
    }
}

BackupStatus BackupFolder::Store(const PathText& shownPath, std::string_view bytes,
                                 const FileFacts& facts, const FolderHandle& home,
                                 StoredBackup& stored) {
    // The walk shows every question file as the folder walked, a separator and the rest.
    if (shownPath.size() <= walked_.size() + 1 ||
        shownPath.compare(0, walked_.size(), walked_) != 0) {
        return BackupStatus::Failed;
    }
    std::vector<PathText> names = NamesOf(shownPath.substr(walked_.size() + 1));
    if (!firstLevel_.empty()) names.insert(names.begin(), firstLevel_);
    // A question file lies in a folder below the one walked, never in it.
    if (names.size() < 2) return BackupStatus::Failed;
    if (!AdmitsFileIn(home)) return BackupStatus::FileInBackups;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rootWalked_) return BackupStatus::PlaceWalked;
    }
    FolderHandle at = root_;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        FolderHandle next;
        bool opened = !names[i].empty() && fs_.OpenOrMakeFolder(at, names[i], next);
        if (i > 0) fs_.CloseFolder(at);
        if (!opened) return BackupStatus::Failed;
        at = next;
        // A folder walked, reached again by a bind mount say: a backup there
        // could stand in a question file's place.
        if (!ClaimForBackups(at.identity)) {
            fs_.CloseFolder(at);
            return BackupStatus::PlaceWalked;
        }
    }
    if (!fs_.StoreCopy(at, names.back(), bytes.data(), bytes.size(), facts, stored.identity_)) {
        fs_.CloseFolder(at);
        return BackupStatus::Failed;
    }
    // Kept open until the replacement is done, for the backup to be taken back.
    stored.folder_ = at;
    stored.name_ = names.back();
    stored.stored_ = true;
    return BackupStatus::Stored;
}

StoredBackup::~StoredBackup() {
    if (stored_) fs_.RemoveCopy(folder_, name_, identity_);
    fs_.CloseFolder(folder_);
}
