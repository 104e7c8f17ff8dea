#include "convert/files/backup_folder.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// A name with the letters A to Z taken as a to z, as every file system
// that takes names in any case takes them.
PathText Folded(PathText name) {
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<PathText::value_type>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

size_t BackupFolder::NameKeyHash::operator()(const NameKey& key) const {
    return FileIdentityHash()(key.parent) ^ std::hash<PathText>()(key.folded);
}

BackupFolder::BackupFolder(FileSystem& fs, const FolderHandle& root,
                           std::vector<FileIdentity> above, bool rootMade)
    : fs_(fs), root_(root), rootMade_(rootMade), above_(std::move(above)) {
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

void BackupFolder::WalkBelow(PathText firstLevel) {
    firstLevel_ = std::move(firstLevel);
    std::lock_guard<std::mutex> lock(mutex_);
    rootFactsAsked_ = false;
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

const FolderHandle* BackupFolder::RootStandsFor(const CourseFolders& route) {
    // A folder that was there before the run is the user's, and stays as it is.
    if (!rootMade_ || !firstLevel_.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rootFactsAsked_) {
        rootFactsAsked_ = true;
        rootFactsKept_ = fs_.KeepFolderFacts(*route.front().folder, root_);
    }
    return rootFactsKept_ ? route.front().folder.get() : nullptr;
}

bool BackupFolder::OpenFolderOfItsOwn(const FolderHandle& parent, const PathText& name,
                                      const FolderHandle& like, FolderHandle& folder, bool& made,
                                      bool& taken) {
    taken = false;
    NameKey key{parent.identity, Folded(name)};
    NameShard& shard = names_[NameKeyHash()(key) % kNameShards];
    // Held while the folder is opened or made, so that of two names that
    // differ in case the second is always opened after the first is there.
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto first = shard.spelled.emplace(std::move(key), name);
    if (!fs_.OpenOrMakeFolder(parent, name, like, folder, made)) return false;
    if (!first.second && first.first->second != name && !fs_.SpellsName(parent, name)) {
        fs_.CloseFolder(folder);
        taken = true;
        return false;
    }
    return true;
}

BackupStatus BackupFolder::Store(const CourseFolders& route, const PathText& name,
                                 const SourceFile& file, std::string_view bytes,
                                 StoredBackup& stored) {
    // The course folder each of the backup's folders stands for: the folder
    // walked is the root's, or the first level's below it, named so.
    const size_t firstCourseFolder = firstLevel_.empty() ? 1 : 0;
    auto nameOf = [&](size_t courseFolder) -> const PathText& {
        return courseFolder == 0 ? firstLevel_ : route[courseFolder].name;
    };
    // A question file lies in a folder below the one walked, never in it.
    if (route.size() <= firstCourseFolder) return BackupStatus::Failed;
    if (!AdmitsFileIn(file.home)) return BackupStatus::FileInBackups;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rootWalked_) return BackupStatus::PlaceWalked;
    }
    FolderHandle at = root_;
    const FolderHandle* standsFor = RootStandsFor(route);
    bool made = false;
    for (size_t i = firstCourseFolder; i < route.size(); ++i) {
        const FolderHandle& like = *route[i].folder;
        const PathText& folderName = nameOf(i);
        FolderHandle next;
        bool taken = false;
        bool opened =
            !folderName.empty() && OpenFolderOfItsOwn(at, folderName, like, next, made, taken);
        // A folder made in it changed its time, which the restore gives the course's.
        if (made && standsFor != nullptr) fs_.KeepFolderTime(*standsFor, at);
        if (i > firstCourseFolder) fs_.CloseFolder(at);
        if (taken) return BackupStatus::PathTaken;
        if (!opened) return BackupStatus::Failed;
        at = next;
        standsFor = &like;
        // A folder walked, reached again by a bind mount say: a backup there
        // could stand in a question file's place.
        if (!ClaimForBackups(at.identity)) {
            fs_.CloseFolder(at);
            return BackupStatus::PlaceWalked;
        }
    }
    // A folder made just now holds nothing a run could have left.
    if (!made) fs_.ClearCopyLeftovers(at, name);
    CopyStatus copied = fs_.StoreCopy(at, name, file, bytes.data(), bytes.size(), stored.copy_);
    if (copied != CopyStatus::Stored) {
        if (standsFor != nullptr) fs_.KeepFolderTime(*standsFor, at);
        fs_.CloseFolder(at);
        return copied == CopyStatus::HeldByAnotherRun ? BackupStatus::HeldByAnotherRun
                                                      : BackupStatus::Failed;
    }
    // Kept open until the replacement is done, for the backup to be kept or taken back.
    stored.folder_ = at;
    stored.standsFor_ = standsFor;
    stored.name_ = name;
    stored.stored_ = true;
    return BackupStatus::Stored;
}

void StoredBackup::Keep() {
    if (!stored_) return;
    fs_.KeepCopy(folder_, name_, copy_);
    Finish();
}

void StoredBackup::Finish() {
    fs_.CloseCopy(copy_);
    if (standsFor_ != nullptr) fs_.KeepFolderTime(*standsFor_, folder_);
    stored_ = false;
}

StoredBackup::~StoredBackup() {
    if (stored_) {
        fs_.TakeBackCopy(folder_, name_, copy_);
        Finish();
    }
    fs_.CloseFolder(folder_);
}
