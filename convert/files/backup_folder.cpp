#include "convert/files/backup_folder.h"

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

void BackupFolder::WalkBelow(const PathText& walked, const FileIdentity& walkedIdentity,
                             PathText firstLevel) {
    walked_ = walked;
    walkedIdentity_ = walkedIdentity;
    firstLevel_ = std::move(firstLevel);
}

bool BackupFolder::Store(const PathText& shownPath, std::string_view bytes, const FileFacts& facts,
                         StoredBackup& stored) {
    // The walk shows every question file as the folder walked, a separator and the rest.
    if (shownPath.size() <= walked_.size() + 1 ||
        shownPath.compare(0, walked_.size(), walked_) != 0) {
        return false;
    }
    std::vector<PathText> names = NamesOf(shownPath.substr(walked_.size() + 1));
    if (!firstLevel_.empty()) names.insert(names.begin(), firstLevel_);
    // A question file lies in a folder below the one walked, never in it.
    if (names.size() < 2) return false;
    FolderHandle at = root_;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        FolderHandle next;
        bool opened = !names[i].empty() && fs_.OpenOrMakeFolder(at, names[i], next);
        if (i > 0) fs_.CloseFolder(at);
        if (!opened) return false;
        at = next;
        // A backup inside the folder walked could stand in a question file's
        // place: the way never leads through it.
        if (walkedIdentity_.known() && at.identity == walkedIdentity_) {
            fs_.CloseFolder(at);
            return false;
        }
    }
    if (!fs_.StoreCopy(at, names.back(), bytes.data(), bytes.size(), facts, stored.identity_)) {
        fs_.CloseFolder(at);
        return false;
    }
    // Kept open until the replacement is done, for the backup to be taken back.
    stored.folder_ = at;
    stored.name_ = names.back();
    stored.stored_ = true;
    return true;
}

StoredBackup::~StoredBackup() {
    if (stored_) fs_.RemoveCopy(folder_, name_, identity_);
    fs_.CloseFolder(folder_);
}
