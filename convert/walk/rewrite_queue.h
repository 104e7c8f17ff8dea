#pragma once

#include <cstdint>
#include <memory>

#include "convert/files/file_claims.h"
#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/files/question_file.h"
#include "convert/walk/question_tree.h"
#include "convert/walk/worker_pool.h"

// A folder kept open for as long as anyone needs it: the walk, while it
// enters its subfolders, and the rewrite of its question file.
using SharedFolder = std::shared_ptr<const FolderHandle>;

// What the walk has met, in the order it met it, until it is reported.
// Question files are rewritten by the pool's workers; everything is reported
// from the front, on the walk's thread, as soon as it and all before it are
// done. The queue holds a fixed number of entries: the walk waits for the
// front when it is full, so that neither memory nor open folders grow with
// the tree. Without workers each rewrite runs at once on the walk's thread.
class RewriteQueue {
  public:
    RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options,
                 WorkerPool& pool);
    ~RewriteQueue();
    RewriteQueue(const RewriteQueue&) = delete;
    RewriteQueue& operator=(const RewriteQueue&) = delete;

    // The most rewrites this queue keeps outstanding in the pool.
    static size_t Capacity(unsigned workers);

    // `questionFile` is the path reports show; `listed` is null when the
    // folder could not be listed.
    void AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                         const ListedFile* listed);
    void AddFolderNotListed(PathText folder);
    void AddFolderMetAgain(PathText folder);
    // Reports what is done at the front, without waiting.
    void ReportReady();
    // Waits for every rewrite and reports all that is left.
    void ReportAll();

  private:
    enum class Event { QuestionFile, FolderNotListed, FolderMetAgain };
    struct Entry final : Job {
        void Run() override;

        RewriteQueue* queue = nullptr;
        Event event = Event::QuestionFile;
        PathText path;
        SharedFolder folder;  // until its rewrite is done
        const PathText* name = nullptr;
        bool listed = false;
        ListedFile found;  // what the folder's listing said of the file
        QuestionOutcome outcome = QuestionOutcome::Absent;
        uint64_t order = 0;  // its place in the walk's order
    };

    Entry& Next(Event event, PathText path);
    Entry& Slot(uint64_t sequence) { return slots_[sequence % capacity_]; }
    QuestionOutcome Rewrite(const Entry& entry);
    void ReportFront();

    FileSystem& fs_;
    ConversionObserver& observer_;
    const RewriteMode mode_;
    WorkerPool& pool_;
    FileClaims claims_;
    // Null where no other rewrite can spoil this one: alone, or writing nothing.
    FileClaims* const claimsUsed_;
    const size_t capacity_;
    std::unique_ptr<Entry[]> slots_;
    uint64_t front_ = 0;  // the first entry not reported
    uint64_t end_ = 0;    // one past the last entry added
};
