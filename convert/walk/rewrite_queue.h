#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/files/question_file.h"
#include "convert/walk/file_claims.h"
#include "convert/walk/question_tree.h"
#include "convert/walk/worker_pool.h"

class ListingsAhead;

// A folder kept open for as long as anyone needs it: the walk, while it
// enters its subfolders, and the rewrite of its question file.
using SharedFolder = std::shared_ptr<const FolderHandle>;

// What the walk has met, in the order it met it, until it is reported.
// Question files are rewritten by the pool's workers; everything is reported
// from the front, on the walk's thread, as soon as it and all before it are
// done. The queue holds a fixed number of entries: the walk waits for the
// front when it is full, so that neither memory nor open folders grow with
// the tree. Without workers each rewrite runs at once on the walk's thread.
//
// Several jobs at once may run the process short of descriptors or memory
// where one would not: that is the run's width, not the file's fault. A
// rewrite that ran short beside others runs again on the walk's thread once
// it is at the front, before the walk opens another folder, with nothing else
// in flight, as one worker would run it; from then on the run is narrower.
// Only what it meets alone is reported. The queue is the one place that
// makes the run narrower, for rewrites and listings alike: it halves its own
// width and the listings asked for ahead, and has those let go.
class RewriteQueue {
  public:
    RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options,
                 WorkerPool& pool, ListingsAhead& listingsAhead);
    ~RewriteQueue();
    RewriteQueue(const RewriteQueue&) = delete;
    RewriteQueue& operator=(const RewriteQueue&) = delete;

    // The most rewrites this queue keeps outstanding in the pool.
    static size_t Capacity(unsigned workers);

    // `questionFile` is the path reports show; `listed` is null when the
    // folder could not be listed. `route`, the folders on the way to it,
    // where its backup needs them.
    void AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                         const ListedFile* listed, CourseFolders route = {});
    // Whether the rewrites keep backups, which need the route to each file.
    bool BacksUp() const { return backup_ != nullptr; }
    void AddFolderNotListed(PathText folder);
    void AddFolderMetAgain(PathText folder);
    void AddBackupFolderMet(PathText folder);
    // Reports what is done at the front, without waiting; stops at a rewrite
    // that ran short. For the walk while it visits a folder.
    void ReportReady();
    // For the walk before it opens the next folder: reports what is done at
    // the front, running again what ran short, and makes room for what a
    // visit adds, waiting for the front where it must.
    void CatchUp();
    // Waits for every rewrite and reports all that is left.
    void ReportAll();

    // How often the run has been made narrower: each time halves the
    // rewrites outstanding and the walk's listings ahead.
    uint64_t Narrowings() const { return narrowings_; }
    // Before a listing that ran short of descriptors or memory beside other
    // jobs, begun when Narrowings() was `begun`, is made again alone: the run
    // is made narrower, and everything outstanding is reported, what ran
    // short run again.
    void Settle(uint64_t begun);

  private:
    enum class Event { QuestionFile, FolderNotListed, FolderMetAgain, BackupFolderMet };
    struct Entry final : Job {
        void Run() override;

        RewriteQueue* queue = nullptr;
        Event event = Event::QuestionFile;
        PathText path;
        SharedFolder folder;  // until its rewrite is done
        CourseFolders route;  // likewise
        const PathText* name = nullptr;
        bool listed = false;
        ListedFile found;  // what the folder's listing said of the file
        QuestionOutcome outcome = QuestionOutcome::Absent;
        uint64_t order = 0;  // its place in the walk's order
        bool alone = false;  // nothing else was in flight: its outcome stands
        bool again = false;  // ran short beside others: to run again alone
        uint64_t begun = 0;  // Narrowings() when it was handed to the pool
        // Of a file a dry run would rewrite, kept until it is shown.
        BytesBeforeAndAfter bytes;
        std::vector<NamedPicture> pictures;  // until they are reported
    };

    Entry& Next(Event event, PathText path);
    Entry& Slot(uint64_t sequence) { return slots_[sequence % capacity_]; }
    static bool IsDone(const Entry& entry);
    QuestionOutcome Rewrite(Entry& entry, bool& exhausted);
    void ReportFront();
    // Before a job that ran short beside others, begun when Narrowings() was
    // `begun`, runs again alone: the run is made narrower unless it has been
    // since, and every listing ahead goes, with the folders it holds open.
    void Narrow(uint64_t begun);
    void WaitForEveryRewrite();

    FileSystem& fs_;
    ConversionObserver& observer_;
    const RewriteMode mode_;
    const bool keepsBytes_;     // a dry run that shows its changes
    const bool findsPictures_;  // a dry run that looks for the pictures named
    BackupFolder* const backup_;
    WorkerPool& pool_;
    FileClaims claims_;
    // Null where no other rewrite can spoil this one: alone, or writing nothing.
    FileClaims* const claimsUsed_;
    ListingsAhead& listingsAhead_;
    const size_t capacity_;
    const unsigned workers_;
    size_t width_;  // the most entries outstanding, at most the capacity
    uint64_t narrowings_ = 0;
    std::unique_ptr<Entry[]> slots_;
    uint64_t front_ = 0;  // the first entry not reported
    uint64_t end_ = 0;    // one past the last entry added
};
