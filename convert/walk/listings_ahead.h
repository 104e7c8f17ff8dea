#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/walk/visited_folders.h"
#include "convert/walk/worker_pool.h"

class BackupFolder;

// A folder open for the walk, closed when its last owner lets it go: the walk
// or the rewrite of its question file, whichever is done last.
std::shared_ptr<FolderHandle> NewFolder(FileSystem& fs);

struct SubfolderListing;
using SubfolderListings = std::deque<std::unique_ptr<SubfolderListing>>;

// Opening and listing one subfolder: what the walk does first on entering it,
// and all of it only reads, so a worker may do it ahead of the walk. Whether
// the folder is entered at all (it may be met again) the walk decides, in its order.
struct SubfolderListing final : Job {
    SubfolderListing(FileSystem& fs, std::shared_ptr<FolderHandle> parent, const FolderEntry& entry,
                     const PathText& fileName, FileNames names, uint64_t begun);

    void Run() override;

    FileSystem& fs;
    std::shared_ptr<FolderHandle> parent;
    // A copy: the listing it came from may move or go while a worker is on it.
    const FolderEntry entry;
    const PathText& fileName;
    const FileNames names;
    std::shared_ptr<FolderHandle> folder;
    const uint64_t begun;  // the run's narrowings when it was asked for
    bool opened = false;
    bool listed = false;
    bool exhausted = false;  // not listed for want of the process's descriptors or memory
    FolderListing listing;
    // A link's target, listed ahead: whether it lies among these backups,
    // climbed to by the worker, so that the walk need not.
    BackupFolder* climbFor = nullptr;
    bool climbed = false;
    bool liesInBackups = false;
    // Its own subfolders' listings, asked for once this one was done.
    SubfolderListings ahead;
};

// One folder of the walk: the subfolders listed in it and how far the walk has got.
struct Level {
    explicit Level(std::shared_ptr<FolderHandle> folder) : folder(std::move(folder)) {}
    std::shared_ptr<FolderHandle> folder;
    PathText shownPath;  // the folder's path as reports show it
    PathText name;       // the name the walk entered it by; none for the folder walked
    FolderListing listing;
    size_t next = 0;
    // The listings asked of workers ahead of the walk, for the subfolders from `next` on.
    SubfolderListings ahead;
};

// The subfolders the walk will enter next, opened and listed by the pool's
// workers ahead of it: the next few in the walk's order, as far as the
// listings done so far show it. Only reads; whether a folder is entered, and
// in what order anything is reported, the walk decides. It keeps the
// listings ahead in the walk's levels, and is the one place that lets go of
// them: when the walk no longer wants them, and all at once when the run is
// made narrower. With them a first run in memory at the default -j is a
// sixth faster than with the walk listing its own folders (bench/README.md,
// "What the workers' ring, the listings ahead and the vector scan earn").
class ListingsAhead {
  public:
    // `levels` are the walk's; `visited`, the folders it has entered;
    // `backup`: where the targets of links listed ahead are climbed from to
    // see whether they lie among its backups (none: no backup).
    ListingsAhead(FileSystem& fs, WorkerPool& pool, const PathText& fileName, FileNames names,
                  unsigned workers, const VisitedFolders& visited, std::deque<Level>& levels,
                  BackupFolder* backup);
    ~ListingsAhead();  // waits for every listing still running
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // The most listings outstanding at once, for the pool.
    static size_t MostOutstanding(unsigned workers);

    // Asks for the listings the walk will enter next; the run made narrower
    // `narrowings` times asks for fewer.
    void Ask(uint64_t narrowings);
    // The listing of `entry`, the subfolder of `parent` the walk enters now:
    // the one asked for ahead, once done, or one made now. It is kept here
    // until Release; the walk may move its listing and its listings ahead
    // into a level.
    SubfolderListing& Take(Level& parent, const FolderEntry& entry, uint64_t narrowings);
    // One made now, on the walk's own thread.
    SubfolderListing& ListNow(Level& parent, const FolderEntry& entry, uint64_t narrowings);
    // The walk is done with the listing it took: it goes, with what it
    // listed ahead that the walk did not move into a level.
    void Release();
    // Lets go of every listing made ahead and the folders they hold open, so
    // that a job run again alone meets the process as one worker leaves it.
    void DropAll();

  private:
    bool Ask(const std::shared_ptr<FolderHandle>& parent,
             const std::vector<FolderEntry>& subfolders, size_t first, SubfolderListings& ahead,
             size_t& positions, uint64_t narrowings);
    // Waits for listings no longer wanted, and theirs.
    void Discard(SubfolderListings& ahead);
    // The folders listed ahead: half as many after each narrowing of the run.
    size_t Window(uint64_t narrowings) const;

    FileSystem& fs_;
    WorkerPool& pool_;
    const PathText& fileName_;
    const FileNames names_;
    const size_t fullWindow_;
    const VisitedFolders& visited_;
    std::deque<Level>& levels_;
    // The listing the walk has taken and not yet released: its listings
    // ahead are in no level.
    std::unique_ptr<SubfolderListing> taken_;
    BackupFolder* const backup_;
    size_t asked_ = 0;  // listings asked of workers and not yet taken by the walk
};
