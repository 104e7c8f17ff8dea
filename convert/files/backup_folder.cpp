#include "convert/files/backup_folder.h"

#include <functional>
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
    uint64_t mixed = (key.parent.index ^ (key.parent.indexHigh * 0xC2B2AE3D27D4EB4Full)) *
                         0x9E3779B97F4A7C15ull ^
                     key.parent.volume;
    return std::hash<uint64_t>()(mixed) ^ std::hash<PathText>()(key.folded);
}

void BackupFolder::WalkBelow(const PathText& walked, const FileIdentity& walkedIdentity,
                             PathText firstLevel) {
    walked_ = walked;
    walkedIdentity_ = walkedIdentity;
    firstLevel_ = std::move(firstLevel);
    std::lock_guard<std::mutex> lock(mutex_);
    rootFactsAsked_ = false;
}

const FolderHandle* BackupFolder::RootStandsFor(const CourseFolders& route) {
    // A folder that was there before the run is the user's, and stays as it is.
    if (!rootMade_ || !firstLevel_.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rootFactsAsked_) {
        rootFactsAsked_ = true;
        rootFactsKept_ = fs_.KeepFolderFacts(*route.front(), root_);
    }
    return rootFactsKept_ ? route.front().get() : nullptr;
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

BackupStatus BackupFolder::Store(const PathText& shownPath, const CourseFolders& route,
                                 const SourceFile& file, std::string_view bytes,
                                 StoredBackup& stored) {
    // The walk shows every question file as the folder walked, a separator and the rest.
    if (shownPath.size() <= walked_.size() + 1 ||
        shownPath.compare(0, walked_.size(), walked_) != 0) {
        return BackupStatus::Failed;
    }
    std::vector<PathText> names = NamesOf(shownPath.substr(walked_.size() + 1));
    // The course folder each of the backup's folders stands for: the folder
    // walked is the root's, or the first level's below it.
    size_t firstCourseFolder = 1;
    if (!firstLevel_.empty()) {
        names.insert(names.begin(), firstLevel_);
        firstCourseFolder = 0;
    }
    // A question file lies in a folder below the one walked, never in it.
    if (names.size() < 2 || route.size() + 1 != names.size() + firstCourseFolder) {
        return BackupStatus::Failed;
    }
    FolderHandle at = root_;
    const FolderHandle* standsFor = RootStandsFor(route);
    bool made = false;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const FolderHandle& like = *route[i + firstCourseFolder];
        FolderHandle next;
        bool taken = false;
        bool opened =
            !names[i].empty() && OpenFolderOfItsOwn(at, names[i], like, next, made, taken);
        // A folder made in it changed its time, which the restore gives the course's.
        if (made && standsFor != nullptr) fs_.KeepFolderTime(*standsFor, at);
        if (i > 0) fs_.CloseFolder(at);
        if (taken) return BackupStatus::PathTaken;
        if (!opened) return BackupStatus::Failed;
        at = next;
        standsFor = &like;
        // A backup inside the folder walked could stand in a question file's
        // place: the way never leads through it.
        if (walkedIdentity_.known() && at.identity == walkedIdentity_) {
            fs_.CloseFolder(at);
            return BackupStatus::Failed;
        }
    }
    // A folder made just now holds nothing a run could have left.
    if (!made) fs_.ClearCopyLeftovers(at, names.back());
    CopyStatus copied =
        fs_.StoreCopy(at, names.back(), file, bytes.data(), bytes.size(), stored.copy_);
    if (copied != CopyStatus::Stored) {
        if (standsFor != nullptr) fs_.KeepFolderTime(*standsFor, at);
        fs_.CloseFolder(at);
        return copied == CopyStatus::HeldByAnotherRun ? BackupStatus::HeldByAnotherRun
                                                      : BackupStatus::Failed;
    }
    // Kept open until the replacement is done, for the backup to be kept or taken back.
    stored.folder_ = at;
    stored.standsFor_ = standsFor;
    stored.name_ = names.back();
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
