#include "convert/walk/listings_ahead.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Subfolders listed ahead of the walk, a worker: enough that the walk finds
// each listing done when it gets there, few enough that the folders held open
// for them stay a handful.
constexpr size_t kListingsAheadPerWorker = 4;
constexpr size_t kMostListingsAhead = 256;

size_t ListingWindow(unsigned workers) {
#ifdef VELMORA_NO_LISTINGS_AHEAD
    if (workers > 0) return 0;
#endif
    return workers > 1 ? std::min(kListingsAheadPerWorker * workers, kMostListingsAhead) : 0;
}

}  // namespace

std::shared_ptr<FolderHandle> NewFolder(FileSystem& fs) {
    return std::shared_ptr<FolderHandle>(new FolderHandle(), [&fs](FolderHandle* folder) {
        if (folder->handle != kNoHandle || !folder->path.empty()) fs.CloseFolder(*folder);
        delete folder;
    });
}

SubfolderListing::SubfolderListing(FileSystem& fs, std::shared_ptr<FolderHandle> parent,
                                   const FolderEntry& entry, const PathText& fileName,
                                   uint64_t begun)
    : fs(fs),
      parent(std::move(parent)),
      entry(entry),
      fileName(fileName),
      folder(NewFolder(fs)),
      begun(begun) {}

void SubfolderListing::Run() {
    try {
        opened = fs.OpenSubfolder(*parent, entry, *folder);
        if (opened) listed = fs.ListFolder(*folder, fileName, listing);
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
                             unsigned workers, VisitedTest visited)
    : fs_(fs),
      pool_(pool),
      fileName_(fileName),
      fullWindow_(ListingWindow(workers)),
      visited_(std::move(visited)) {}

ListingsAhead::~ListingsAhead() = default;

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
void ListingsAhead::Ask(std::deque<Level>& levels, uint64_t narrowings) {
    size_t positions = Window(narrowings);
    try {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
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
                                                               fileName_, narrowings));
            pool_.Submit(*ahead.back());
            ++asked_;
        }
        SubfolderListing& listing = *ahead[offset];
        if (listing.IsDone() && listing.listed && !visited_(listing.folder->identity) &&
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

std::unique_ptr<SubfolderListing> ListingsAhead::Take(Level& parent, const FolderEntry& entry,
                                                      uint64_t narrowings) {
    if (parent.ahead.empty()) return ListNow(parent, entry, narrowings);
    std::unique_ptr<SubfolderListing> listing = std::move(parent.ahead.front());
    parent.ahead.pop_front();
    --asked_;
    pool_.Wait(*listing);
    return listing;
}

std::unique_ptr<SubfolderListing> ListingsAhead::ListNow(Level& parent, const FolderEntry& entry,
                                                         uint64_t narrowings) {
    auto listing =
        std::make_unique<SubfolderListing>(fs_, parent.folder, entry, fileName_, narrowings);
    listing->Run();
    return listing;
}
