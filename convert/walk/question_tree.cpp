#include "convert/walk/question_tree.h"

#include <deque>
#include <memory>
#include <new>
#include <utility>

#include "convert/files/backup_folder.h"
#include "convert/walk/listings_ahead.h"
#include "convert/walk/rewrite_queue.h"
#include "convert/walk/visited_folders.h"
#include "convert/walk/worker_pool.h"

namespace {

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options)
        : fs_(fs),
          observer_(observer),
          questionFileName_(PathFromUtf8("question.xml")),
          namesListed_(options.findPictures && options.mode == RewriteMode::DryRun
                           ? FileNames::Kept
                           : FileNames::Ignored),
          pool_(options.workers > 1 ? options.workers : 0,
                ListingsAhead::MostOutstanding(options.workers) +
                    RewriteQueue::Capacity(options.workers)),
          listings_(fs, pool_, questionFileName_, namesListed_, options.workers, visited_, levels_,
                    options.backup),
          reports_(fs, observer, options, pool_, listings_),
          stop_(options.stop),
          backup_(options.backup) {}

    void Run(const PathText& root) {
        Level top(NewFolder(fs_));
        top.shownPath = root;
        if (!fs_.OpenFolder(root, *top.folder)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        // Opened by its path, it may have become anything since it was chosen.
        if (backup_ != nullptr &&
            !backup_->AdmitsWalk(*top.folder, backup_->LiesInBackups(*top.folder))) {
            observer_.OnBackupFolderMet(root);
            return;
        }
        if (!List(top)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        visited_.Add(top.folder->identity);
        if (!top.listing.subfolders.empty()) levels_.push_back(std::move(top));
        while (!levels_.empty() && !StopAsked()) {
            Level& level = levels_.back();
            if (level.next == level.listing.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            reports_.CatchUp();
            listings_.Ask(reports_.Narrowings());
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
        bool outOfMemory = false;
        try {
            shown = JoinPath(parent.shownPath, entry.name);
            Visit(TakeListing(parent, entry), shown);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        // Its memory too, before the path is asked for again.
        listings_.Release();
        if (!outOfMemory) return;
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

    // The listing of `entry`, the subfolder of `parent` the walk enters now.
    SubfolderListing& TakeListing(Level& parent, const FolderEntry& entry) {
        SubfolderListing& listing = listings_.Take(parent, entry, reports_.Narrowings());
        // Short of descriptors or memory beside other jobs: listed again
        // alone, as one worker lists it.
        if (!listing.exhausted || !pool_.HasThreads()) return listing;
        uint64_t begun = listing.begun;
        listings_.Release();
        reports_.Settle(begun);
        return listings_.ListNow(parent, entry, reports_.Narrowings());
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
        if (visited_.Contains(identity)) {
            reports_.AddFolderMetAgain(shown);
            return;
        }
        if (!AdmitsWalk(listed)) {
            reports_.AddBackupFolderMet(shown);
            return;
        }
        // Listed first: the listing tells whether there is a question file at all.
        if (listed.listed) observer_.OnFolderListed(shown);
        reports_.AddQuestionFile(JoinPath(shown, questionFileName_), listed.folder,
                                 questionFileName_, listed.listed ? &listed.listing.file : nullptr,
                                 RouteTo(listed.folder, listed.entry.name));
        // The rewrite has its own copy of the names; the walk, inside the
        // folder for as long as its subfolders take, needs none.
        std::vector<ListedName>().swap(listed.listing.file.names);
        if (!listed.listed) {
            reports_.AddFolderNotListed(shown);
            return;
        }
        visited_.Add(identity);
        // A folder without subfolders leaves the walk at once; it stays open
        // only until its question file's rewrite is done.
        if (listed.listing.subfolders.empty()) return;
        // The level is made whole first: the listings asked for ahead move in
        // last, by moves that cannot fail, so that none is dropped while a
        // worker may still be on it.
        Level level(listed.folder);
        level.shownPath = shown;
        level.name = listed.entry.name;
        levels_.push_back(std::move(level));
        levels_.back().listing = std::move(listed.listing);
        levels_.back().ahead = std::move(listed.ahead);
    }

    // The folders from the one walked to `folder`, the walk's last, entered
    // by `name`, for a backup's folders to take their names and facts; none
    // where no backup is kept.
    CourseFolders RouteTo(const std::shared_ptr<FolderHandle>& folder, const PathText& name) const {
        CourseFolders route;
        if (!reports_.BacksUp()) return route;
        route.reserve(levels_.size() + 1);
        for (const Level& level : levels_) route.push_back({level.folder, level.name});
        route.push_back({folder, name});
        return route;
    }

    bool List(Level& level) {
        try {
            return fs_.ListFolder(*level.folder, questionFileName_, namesListed_, level.listing);
        } catch (const std::bad_alloc&) {
            level.listing = FolderListing();
            return false;
        }
    }

    // A link may lead anywhere: into the backups too, which are never converted.
    bool AdmitsWalk(const SubfolderListing& listed) {
        if (backup_ == nullptr) return true;
        bool inBackups =
            listed.entry.viaLink &&
            (listed.climbed ? listed.liesInBackups : backup_->LiesInBackups(*listed.folder));
        return backup_->AdmitsWalk(*listed.folder, inBackups);
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    const PathText questionFileName_;
    // Kept for the pictures a file names, which are looked for beside it.
    const FileNames namesListed_;

    VisitedFolders visited_;
    WorkerPool pool_;           // before all that waits for its jobs
    std::deque<Level> levels_;  // a deque: growing it moves no level
    // Waits for the listings ahead in the levels as it goes.
    ListingsAhead listings_;
    // The only place that reports, in the walk's order; it goes before the
    // listings ahead, which it may drop until then.
    RewriteQueue reports_;
    const std::atomic<bool>* const stop_;
    BackupFolder* const backup_;
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer,
                       const WalkOptions& options) {
    TreeWalk(fs, observer, options).Run(folder);
}

unsigned DefaultWorkers() { return std::min(WorkerPool::UsableProcessors(), kMostDefaultWorkers); }
