#include "convert/walk/listings_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "convert/files/backup_folder.h"

namespace {

// Subfolders listed ahead of the walk, a worker: enough that the walk finds
// each listing done when it gets there, few enough that the folders held open
// for them stay a handful.
constexpr size_t kListingsAheadPerWorker = 4;
constexpr size_t kMostListingsAhead = 256;

size_t ListingWindow(unsigned workers) {
    return workers > 1 ? std::min(kListingsAheadPerWorker * workers, kMostListingsAhead) : 0;
}

}  // namespace

std::shared_ptr<FolderHandle> NewFolder(FileSystem& fs) {
    return std::shared_ptr<FolderHandle>(new FolderHandle(), [&fs](FolderHandle* folder) {
        if (folder->Reached()) fs.CloseFolder(*folder);
        delete folder;
    });
}

SubfolderListing::SubfolderListing(FileSystem& fs, std::shared_ptr<FolderHandle> parent,
                                   const FolderEntry& entry, const PathText& fileName,
                                   FileNames names, uint64_t begun)
    : fs(fs),
      parent(std::move(parent)),
      entry(entry),
      fileName(fileName),
      names(names),
      folder(NewFolder(fs)),
      begun(begun) {}

void SubfolderListing::Run() {
    try {
        opened = fs.OpenSubfolder(*parent, entry, *folder);
        if (opened) listed = fs.ListFolder(*folder, fileName, names, listing);
        if (listed && climbFor != nullptr) {
            liesInBackups = climbFor->LiesInBackups(*folder);
            climbed = true;
        }
        exhausted = !listed && fs.LastFailureWasExhaustion();
    } catch (const std::bad_alloc&) {
        // Memory running out for one folder's listing ends neither the walk nor the run.
        listing = FolderListing();
        listed = false;
        exhausted = true;
    }
    parent.reset();
}

ListingsAhead::ListingsAhead(FileSystem& fs, WorkerPool& pool, const PathText& fileName,
                             FileNames names, unsigned workers, const VisitedFolders& visited,
                             std::deque<Level>& levels, BackupFolder* backup)
    : fs_(fs),
      pool_(pool),
      fileName_(fileName),
      names_(names),
      fullWindow_(ListingWindow(workers)),
      visited_(visited),
      levels_(levels),
      backup_(backup) {}

// A listing still running holds references into the levels.
ListingsAhead::~ListingsAhead() { DropAll(); }

size_t ListingsAhead::MostOutstanding(unsigned workers) {
    // The window, and as many again fallen out of it.
    return 2 * ListingWindow(workers);
}

size_t ListingsAhead::Window(uint64_t narrowings) const {
    return narrowings < 64 ? fullWindow_ >> narrowings : 0;
}

// Listings asked for earlier may have fallen out of the window since, as a
// listing showed more subfolders nearer; they are kept, but no more are asked
// for while twice the window are.
void ListingsAhead::Ask(uint64_t narrowings) {
    size_t positions = Window(narrowings);
    try {
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
            if (!Ask(level->folder, level->listing.subfolders, level->next, level->ahead, positions,
                     narrowings)) {
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        // The walk lists each folder itself as it gets there.
    }
}

// The subfolders from `first` on, and theirs where they are listed already;
// false once the window is full.
bool ListingsAhead::Ask(const std::shared_ptr<FolderHandle>& parent,
                        const std::vector<FolderEntry>& subfolders, size_t first,
                        SubfolderListings& ahead, size_t& positions, uint64_t narrowings) {
    for (size_t index = first; index < subfolders.size(); ++index) {
        if (positions == 0) return false;
        --positions;
        size_t offset = index - first;
        if (offset == ahead.size()) {
            if (asked_ >= 2 * Window(narrowings)) return false;
            ahead.push_back(std::make_unique<SubfolderListing>(fs_, parent, subfolders[index],
                                                               fileName_, names_, narrowings));
            if (subfolders[index].viaLink) ahead.back()->climbFor = backup_;
            pool_.Submit(*ahead.back());
            ++asked_;
        }
        SubfolderListing& listing = *ahead[offset];
        if (listing.IsDone() && listing.listed && !visited_.Contains(listing.folder->identity) &&
            !Ask(listing.folder, listing.listing.subfolders, 0, listing.ahead, positions,
                 narrowings)) {
            return false;
        }
    }
    return true;
}

void ListingsAhead::Discard(SubfolderListings& ahead) {
    for (auto& listing : ahead) {
        pool_.Wait(*listing);
        Discard(listing->ahead);
        --asked_;
    }
    ahead.clear();
}

SubfolderListing& ListingsAhead::Take(Level& parent, const FolderEntry& entry,
                                      uint64_t narrowings) {
    if (parent.ahead.empty()) return ListNow(parent, entry, narrowings);
    Release();
    taken_ = std::move(parent.ahead.front());
    parent.ahead.pop_front();
    --asked_;
    pool_.Wait(*taken_);
    return *taken_;
}

SubfolderListing& ListingsAhead::ListNow(Level& parent, const FolderEntry& entry,
                                         uint64_t narrowings) {
    Release();
    taken_ = std::make_unique<SubfolderListing>(fs_, parent.folder, entry, fileName_, names_,
                                                narrowings);
    taken_->Run();
    return *taken_;
}

void ListingsAhead::Release() {
    if (taken_ == nullptr) return;
    Discard(taken_->ahead);
    taken_.reset();
}

void ListingsAhead::DropAll() {
    for (Level& level : levels_) Discard(level.ahead);
    if (taken_ != nullptr) Discard(taken_->ahead);
}
