#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "file_claims.h"
#include "file_system.h"
#include "path_text.h"
#include "question_file.h"
#include "question_tree.h"

// A folder kept open for as long as anyone needs it: the walk, while it
// enters its subfolders, and the rewrite of its question file.
using SharedFolder = std::shared_ptr<const FolderHandle>;

// What the walk has met, in the order it met it, until it is reported.
// Question files are rewritten by worker threads, at most one each at a time;
// everything is reported from the front, on the walk's thread, as soon as it
// and all before it are done. The queue holds a fixed number of entries: the
// walk waits for the front when it is full, so that neither memory nor open
// folders grow with the tree. Without workers each rewrite runs at once on
// the walk's thread.
class RewriteQueue {
  public:
    RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options);
    ~RewriteQueue();
    RewriteQueue(const RewriteQueue&) = delete;
    RewriteQueue& operator=(const RewriteQueue&) = delete;

    // `questionFile` is the path reports show; `listed` is null when the
    // folder could not be listed.
    void AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                         const ListedFile* listed);
    void AddFolderNotListed(PathText folder);
    void AddFolderMetAgain(PathText folder);
    // Waits for every rewrite and reports all that is left.
    void ReportAll();

  private:
    enum class Event { QuestionFile, FolderNotListed, FolderMetAgain };
    struct Entry {
        Event event = Event::QuestionFile;
        PathText path;
        SharedFolder folder;  // until its rewrite starts
        const PathText* name = nullptr;
        bool listed = false;
        ListedFile found;  // what the folder's listing said of the file
        bool done = false;
        QuestionOutcome outcome = QuestionOutcome::Absent;
    };

    void Add(Entry entry);
    void AddFolderEvent(Event event, PathText folder);
    Entry& Slot(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    QuestionOutcome Rewrite(const Entry& entry, const FolderHandle& folder);
    void Work();
    bool TakeNext(uint64_t& sequence);
    void WaitForFront(std::unique_lock<std::mutex>& lock);
    void ReportFront(std::unique_lock<std::mutex>& lock);
    void ReportReady(std::unique_lock<std::mutex>& lock);

    FileSystem& fs_;
    ConversionObserver& observer_;
    const RewriteMode mode_;
    FileClaims claims_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable work_;       // a rewrite to start, or the end
    std::condition_variable frontDone_;  // the front entry's rewrite is done
    std::vector<Entry> slots_;
    uint64_t front_ = 0;  // the first entry not reported
    uint64_t end_ = 0;    // one past the last entry added
    uint64_t next_ = 0;   // the first entry no worker has taken
    bool stopping_ = false;
    unsigned sleeping_ = 0;      // workers waiting on `work_`
    bool walkSleeping_ = false;  // the walk waits on `frontDone_`
    // Counts read without the lock by threads that wait awake for a while
    // before they sleep.
    std::atomic<uint64_t> added_{0};
    std::atomic<uint64_t> finished_{0};
    std::atomic<unsigned> spinning_{0};  // workers waiting awake
};
