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
    std::vector<PathText> subfolders;
    size_t next = 0;
};

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer)
        : fs_(fs), observer_(observer), questionFileName_(PathFromUtf8("question.xml")) {}

    void Run(const PathText& root) {
        Level top;
        FolderIdentity identity;
        if (!fs_.ListSubfolders(root, identity, top.subfolders)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        visited_.insert(identity);
        Push(root, std::move(top));
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            PathText sub = JoinPath(level.folder, level.subfolders[level.next++]);
            Visit(std::move(sub));
        }
    }

  private:
    // The folder is listed first, for its identity: a folder met again, by a
    // link or a second route, is neither converted again nor entered.
    void Visit(PathText folder) {
        Level level;
        FolderIdentity identity;
        bool listed = fs_.ListSubfolders(folder, identity, level.subfolders);
        if (listed && !visited_.insert(identity).second) return;
        PathText questionFile = JoinPath(folder, questionFileName_);
        observer_.OnQuestionFile(questionFile, RewriteQuestionFile(fs_, questionFile));
        if (!listed) {
            // Not entered: without its listing there is nothing to enter.
            observer_.OnFolderNotListed(folder);
            return;
        }
        Push(std::move(folder), std::move(level));
    }

    void Push(PathText folder, Level level) {
        if (level.subfolders.empty()) return;
        level.folder = std::move(folder);
        levels_.push_back(std::move(level));
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    const PathText questionFileName_;
    std::unordered_set<FolderIdentity, FolderIdentityHash> visited_;
    std::vector<Level> levels_;
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer) {
    TreeWalk(fs, observer).Run(folder);
}
