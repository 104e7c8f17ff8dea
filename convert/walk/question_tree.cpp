#include "convert/walk/question_tree.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "convert/walk/rewrite_queue.h"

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

struct SubfolderListing;
using ListingsAhead = std::deque<std::unique_ptr<SubfolderListing>>;

// Opening and listing one subfolder: what the walk does first on entering it,
// and all of it only reads, so a worker may do it ahead of the walk. Whether
// the folder is entered at all (it may be met again) the walk decides, in its order.
struct SubfolderListing final : Job {
    SubfolderListing(FileSystem& fs, std::shared_ptr<FolderHandle> parent, const FolderEntry& entry,
                     const PathText& fileName)
        : fs(fs),
          parent(std::move(parent)),
          entry(entry),
          fileName(fileName),
          folder(NewFolder(fs)) {}

    void Run() override {
        try {
            opened = fs.OpenSubfolder(*parent, entry, *folder);
            if (opened) listed = fs.ListFolder(*folder, fileName, listing);
        } catch (const std::bad_alloc&) {
            // Memory running out for one folder's listing ends neither the walk nor the run.
            listing = FolderListing();
            listed = false;
        }
        parent.reset();
    }

    FileSystem& fs;
    std::shared_ptr<FolderHandle> parent;
    const FolderEntry& entry;
    const PathText& fileName;
    std::shared_ptr<FolderHandle> folder;
    bool opened = false;
    bool listed = false;
    FolderListing listing;
    // Its own subfolders' listings, asked for once this one was done.
    ListingsAhead ahead;
};

// One folder of the walk: the subfolders listed in it and how far the walk has got.
struct Level {
    explicit Level(std::shared_ptr<FolderHandle> folder) : folder(std::move(folder)) {}
    std::shared_ptr<FolderHandle> folder;
    PathText shownPath;  // the folder's path as reports show it
    FolderListing listing;
    size_t next = 0;
    // The listings asked of workers ahead of the walk, for the subfolders from `next` on.
    ListingsAhead ahead;
};

// Subfolders listed ahead of the walk, a worker: enough that the walk finds
// each listing done when it gets there, few enough that the folders held open
// for them stay a handful.
constexpr size_t kListingsAheadPerWorker = 4;
constexpr size_t kMostListingsAhead = 256;

size_t ListingWindow(unsigned workers) {
    return workers > 1 ? std::min(kListingsAheadPerWorker * workers, kMostListingsAhead) : 0;
}

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options)
        : fs_(fs),
          observer_(observer),
          questionFileName_(PathFromUtf8("question.xml")),
          window_(ListingWindow(options.workers)),
          pool_(options.workers > 1 ? options.workers : 0,
                MostAsked() + RewriteQueue::Capacity(options.workers)),
          reports_(fs, observer, options, pool_),
          stop_(options.stop) {}

    ~TreeWalk() {
        // A listing still running holds references into the levels.
        for (Level& level : levels_) Discard(level.ahead);
    }

    void Run(const PathText& root) {
        Level top(NewFolder(fs_));
        top.shownPath = root;
        if (!fs_.OpenFolder(root, *top.folder) || !List(top)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        Remember(top.folder->identity);
        if (!top.listing.subfolders.empty()) levels_.push_back(std::move(top));
        while (!levels_.empty() && !StopAsked()) {
            Level& level = levels_.back();
            if (level.next == level.listing.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            ListAhead();
            // Visit may grow the stack: neither `level` nor the entry is used after it.
            const FolderEntry& entry = level.listing.subfolders[level.next++];
            VisitGuarded(level, entry);
        }
        reports_.ReportAll();
    }

  private:
    bool StopAsked() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    // Memory running out for one folder's listing ends neither the walk nor the run.
    void VisitGuarded(Level& parent, const FolderEntry& entry) {
        PathText shown;
        std::unique_ptr<SubfolderListing> listing;
        bool outOfMemory = false;
        try {
            shown = JoinPath(parent.shownPath, entry.name);
            listing = TakeListing(parent, entry);
            Visit(*listing, shown);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        // What it listed ahead, unless the folder is entered and took it over.
        if (listing) Discard(listing->ahead);
        if (!outOfMemory) return;
        listing.reset();  // its memory, before the path is asked for again
        if (shown.empty()) shown = ShownPathIfMemoryAllows(parent, entry);
        reports_.AddFolderNotListed(std::move(shown));
    }

    // The path reports show for `entry`; empty when even that much memory
    // cannot be had, so that the folder is still counted.
    static PathText ShownPathIfMemoryAllows(const Level& parent, const FolderEntry& entry) {
        try {
            return JoinPath(parent.shownPath, entry.name);
        } catch (const std::bad_alloc&) {
            return PathText();
        }
    }

    // Asks workers to list the folders the walk will enter next: the next
    // `window_` in the walk's order, as far as the listings done so far show
    // it. Listings asked for earlier may have fallen out of the window since,
    // as a listing showed more subfolders nearer; they are kept, but no more
    // are asked for while twice the window are.
    void ListAhead() {
        size_t positions = window_;
        try {
            for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
                if (!ListAhead(level->folder, level->listing.subfolders, level->next, level->ahead,
                               positions)) {
                    return;
                }
            }
        } catch (const std::bad_alloc&) {
            // The walk lists each folder itself as it gets there.
        }
    }

    // The subfolders from `first` on, and theirs where they are listed
    // already; false once the window is full.
    bool ListAhead(const std::shared_ptr<FolderHandle>& parent,
                   const std::vector<FolderEntry>& subfolders, size_t first, ListingsAhead& ahead,
                   size_t& positions) {
        for (size_t index = first; index < subfolders.size(); ++index) {
            if (positions == 0) return false;
            --positions;
            size_t offset = index - first;
            if (offset == ahead.size()) {
                if (asked_ >= MostAsked()) return false;
                ahead.push_back(std::make_unique<SubfolderListing>(fs_, parent, subfolders[index],
                                                                   questionFileName_));
                pool_.Submit(*ahead.back());
                ++asked_;
            }
            SubfolderListing& listing = *ahead[offset];
            if (listing.IsDone() && listing.listed && !IsVisited(listing.folder->identity) &&
                !ListAhead(listing.folder, listing.listing.subfolders, 0, listing.ahead,
                           positions)) {
                return false;
            }
        }
        return true;
    }

    // Waits for listings no longer wanted, and theirs.
    void Discard(ListingsAhead& ahead) {
        for (auto& listing : ahead) {
            pool_.Wait(*listing);
            Discard(listing->ahead);
            --asked_;
        }
        ahead.clear();
    }

    // The listing of `entry`, the subfolder of `parent` the walk enters now.
    std::unique_ptr<SubfolderListing> TakeListing(Level& parent, const FolderEntry& entry) {
        if (parent.ahead.empty()) {
            auto listing =
                std::make_unique<SubfolderListing>(fs_, parent.folder, entry, questionFileName_);
            listing->Run();
            return listing;
        }
        std::unique_ptr<SubfolderListing> listing = std::move(parent.ahead.front());
        parent.ahead.pop_front();
        --asked_;
        pool_.Wait(*listing);
        return listing;
    }

    void Visit(SubfolderListing& listed, const PathText& shown) {
        // While this one's rewrite is being handed over, others may have finished.
        reports_.ReportReady();
        if (!listed.opened) {
            reports_.AddFolderNotListed(shown);
            return;
        }
        // A folder met again, by a link or a second route, is neither converted again nor entered.
        const FileIdentity identity = listed.folder->identity;
        if (IsVisited(identity)) {
            reports_.AddFolderMetAgain(shown);
            return;
        }
        // Listed first: the listing tells whether there is a question file at all.
        if (listed.listed) observer_.OnFolderListed(shown);
        reports_.AddQuestionFile(JoinPath(shown, questionFileName_), listed.folder,
                                 questionFileName_, listed.listed ? &listed.listing.file : nullptr);
        if (!listed.listed) {
            reports_.AddFolderNotListed(shown);
            return;
        }
        Remember(identity);
        // A folder without subfolders leaves the walk at once; it stays open
        // only until its question file's rewrite is done.
        if (listed.listing.subfolders.empty()) return;
        // The level is made whole first: the listings asked for ahead move in
        // last, by moves that cannot fail, so that none is dropped while a
        // worker may still be on it.
        Level level(listed.folder);
        level.shownPath = shown;
        levels_.push_back(std::move(level));
        levels_.back().listing = std::move(listed.listing);
        levels_.back().ahead = std::move(listed.ahead);
    }

    bool List(Level& level) {
        try {
            return fs_.ListFolder(*level.folder, questionFileName_, level.listing);
        } catch (const std::bad_alloc&) {
            level.listing = FolderListing();
            return false;
        }
    }

    // The most listings asked for and not yet taken: the window, and as many
    // again fallen out of it. The pool's ring has room for them all.
    size_t MostAsked() const { return 2 * window_; }

    bool IsVisited(const FileIdentity& identity) const {
        return identity.known() && visited_.count(identity) != 0;
    }

    void Remember(const FileIdentity& identity) {
        if (identity.known()) visited_.insert(identity);
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    const PathText questionFileName_;
    const size_t window_;
    size_t asked_ = 0;  // listings asked of workers and not yet taken by the walk

    std::unordered_set<FileIdentity, FileIdentityHash> visited_;
    WorkerPool pool_;           // before the levels and the queue, which wait for their jobs
    RewriteQueue reports_;      // the only place that reports, in the walk's order
    std::deque<Level> levels_;  // a deque: growing it moves no level
    const std::atomic<bool>* const stop_;
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer,
                       const WalkOptions& options) {
    TreeWalk(fs, observer, options).Run(folder);
}
