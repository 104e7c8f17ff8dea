#include "question_tree.h"

#include <functional>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rewrite_queue.h"

namespace {

struct FileIdentityHash {
    size_t operator()(const FileIdentity& identity) const {
        uint64_t mixed = (identity.index ^ (identity.indexHigh * 0xC2B2AE3D27D4EB4Full)) *
                             0x9E3779B97F4A7C15ull ^
                         identity.volume;
        return std::hash<uint64_t>()(mixed);
    }
};

// A folder open for the walk, closed when its last owner lets it go: the walk
// or the rewrite of its question file, whichever is done last.
std::shared_ptr<FolderHandle> NewFolder(FileSystem& fs) {
    return std::shared_ptr<FolderHandle>(new FolderHandle(), [&fs](FolderHandle* folder) {
        if (folder->handle != kNoHandle || !folder->path.empty()) fs.CloseFolder(*folder);
        delete folder;
    });
}

// One folder of the walk: the subfolders listed in it and how far the walk has got.
struct Level {
    explicit Level(FileSystem& fs) : folder(NewFolder(fs)) {}
    std::shared_ptr<FolderHandle> folder;
    PathText shownPath;  // the folder's path as reports show it
    FolderListing listing;
    size_t next = 0;
};

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options)
        : fs_(fs),
          observer_(observer),
          questionFileName_(PathFromUtf8("question.xml")),
          reports_(fs, observer, options) {}

    void Run(const PathText& root) {
        Level top(fs_);
        top.shownPath = root;
        if (!fs_.OpenFolder(root, *top.folder) || !List(top)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        Remember(top.folder->identity);
        Push(std::move(top));
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.listing.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            // Visit may grow the stack: neither `level` nor the entry is used after it.
            const FolderEntry& entry = level.listing.subfolders[level.next++];
            VisitGuarded(level, entry);
        }
        reports_.ReportAll();
    }

  private:
    // Memory running out for one folder's listing ends neither the walk nor the run.
    void VisitGuarded(const Level& parent, const FolderEntry& entry) {
        PathText shown = JoinPath(parent.shownPath, entry.name);
        try {
            Visit(parent, entry, shown);
        } catch (const std::bad_alloc&) {
            reports_.AddFolderNotListed(std::move(shown));
        }
    }

    void Visit(const Level& parent, const FolderEntry& entry, const PathText& shown) {
        Level level(fs_);
        level.shownPath = shown;
        if (!fs_.OpenSubfolder(*parent.folder, entry, *level.folder)) {
            reports_.AddFolderNotListed(shown);
            return;
        }
        // A folder met again, by a link or a second route, is neither converted again nor entered.
        const FileIdentity& identity = level.folder->identity;
        if (identity.known() && visited_.count(identity) != 0) {
            reports_.AddFolderMetAgain(shown);
            return;
        }
        // Listed first: the listing tells whether there is a question file at all.
        bool listed = List(level);
        if (listed) observer_.OnFolderListed(shown);
        reports_.AddQuestionFile(JoinPath(shown, questionFileName_), level.folder,
                                 questionFileName_, listed ? &level.listing.file : nullptr);
        if (!listed) {
            reports_.AddFolderNotListed(shown);
            return;
        }
        Remember(identity);
        Push(std::move(level));
    }

    bool List(Level& level) {
        try {
            return fs_.ListFolder(*level.folder, questionFileName_, level.listing);
        } catch (const std::bad_alloc&) {
            level.listing = FolderListing();
            return false;
        }
    }

    void Remember(const FileIdentity& identity) {
        if (identity.known()) visited_.insert(identity);
    }

    // A folder without subfolders leaves the stack at once; it stays open only
    // until its question file's rewrite is done.
    void Push(Level level) {
        if (level.listing.subfolders.empty()) return;
        levels_.push_back(std::move(level));
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    const PathText questionFileName_;
    std::unordered_set<FileIdentity, FileIdentityHash> visited_;
    std::vector<Level> levels_;
    RewriteQueue reports_;  // the only place that reports, in the walk's order
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer,
                       const WalkOptions& options) {
    TreeWalk(fs, observer, options).Run(folder);
}
