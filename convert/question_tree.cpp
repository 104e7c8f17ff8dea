#include "question_tree.h"

#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

struct FolderIdentityHash {
    size_t operator()(const FolderIdentity& identity) const {
        return std::hash<uint64_t>()(identity.index * 0x9E3779B97F4A7C15ull ^ identity.volume);
    }
};

// One folder of the walk: the subfolders listed in it and how far the walk has got.
struct Level {
    PathText folder;
    std::vector<Subfolder> subfolders;
    size_t next = 0;
};

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer) : fs_(fs), observer_(observer) {}

    void Run(const PathText& root) {
        FolderIdentity identity;
        if (fs_.IdentifyFolder(root, identity)) visited_.insert(identity);
        Enter(root);
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            const Subfolder& next = level.subfolders[level.next++];
            PathText sub = JoinPath(level.folder, next.name);
            if (!FirstVisit(sub, next)) continue;
            PathText questionFile = JoinPath(sub, PathFromUtf8("question.xml"));
            observer_.OnQuestionFile(questionFile, RewriteQuestionFile(fs_, questionFile));
            Enter(std::move(sub));
        }
    }

  private:
    // A folder that cannot be identified is not entered: without its
    // identity the walk could not tell that it has come round in a circle.
    bool FirstVisit(const PathText& folder, const Subfolder& sub) {
        if (!sub.identified) {
            observer_.OnFolderNotListed(folder);
            return false;
        }
        return visited_.insert(sub.identity).second;
    }

    void Enter(PathText folder) {
        Level level;
        if (!fs_.ListSubfolders(folder, level.subfolders)) {
            observer_.OnFolderNotListed(folder);
            return;
        }
        if (level.subfolders.empty()) return;
        level.folder = std::move(folder);
        levels_.push_back(std::move(level));
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    std::unordered_set<FolderIdentity, FolderIdentityHash> visited_;
    std::vector<Level> levels_;
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer) {
    TreeWalk(fs, observer).Run(folder);
}
