#include "convert/walk/rewrite_queue.h"

#include <utility>

namespace {

// Entries a worker: enough that every worker finds a next file while the
// walk waits for a slow one at the front.
constexpr size_t kEntriesPerWorker = 4;

}  // namespace

size_t RewriteQueue::Capacity(unsigned workers) {
    return workers > 1 ? kEntriesPerWorker * workers : 1;
}

RewriteQueue::RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options,
                           WorkerPool& pool)
    : fs_(fs),
      observer_(observer),
      mode_(options.mode),
      pool_(pool),
      claims_(options.workers, Capacity(options.workers)),
      claimsUsed_(!pool.HasThreads() || options.mode == RewriteMode::DryRun ? nullptr : &claims_),
      capacity_(Capacity(options.workers)),
      slots_(std::make_unique<Entry[]>(capacity_)) {
    for (size_t i = 0; i < capacity_; ++i) slots_[i].queue = this;
}

RewriteQueue::~RewriteQueue() { ReportAll(); }

void RewriteQueue::AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                                   const ListedFile* listed) {
    Entry& entry = Next(Event::QuestionFile, std::move(questionFile));
    entry.folder = std::move(folder);
    entry.name = &name;
    entry.listed = listed != nullptr;
    if (listed != nullptr) entry.found = *listed;
    entry.order = end_ - 1;
    if (claimsUsed_ != nullptr) claimsUsed_->Expect(entry.order);
    pool_.Submit(entry);
    ReportReady();
}

void RewriteQueue::AddFolderNotListed(PathText folder) {
    Next(Event::FolderNotListed, std::move(folder));
    ReportReady();
}

void RewriteQueue::AddFolderMetAgain(PathText folder) {
    Next(Event::FolderMetAgain, std::move(folder));
    ReportReady();
}

void RewriteQueue::ReportReady() {
    while (front_ != end_ && (Slot(front_).event != Event::QuestionFile || Slot(front_).IsDone())) {
        ReportFront();
    }
}

void RewriteQueue::ReportAll() {
    while (front_ != end_) ReportFront();
}

RewriteQueue::Entry& RewriteQueue::Next(Event event, PathText path) {
    while (end_ - front_ == capacity_) ReportFront();
    Entry& entry = Slot(end_++);
    entry.event = event;
    entry.path = std::move(path);
    return entry;
}

void RewriteQueue::Entry::Run() {
    outcome = queue->Rewrite(*this);
    folder.reset();  // the last owner closes it, on the thread that did the work
}

QuestionOutcome RewriteQueue::Rewrite(const Entry& entry) {
    // Done on every return, so that no rewrite after it waits for it in vain.
    struct Finished {
        FileClaims* claims;
        uint64_t order;
        ~Finished() {
            if (claims != nullptr) claims->Finish(order);
        }
    } finished{claimsUsed_, entry.order};
    return RewriteQuestionFile(fs_, *entry.folder, *entry.name,
                               entry.listed ? &entry.found : nullptr, mode_,
                               ClaimTicket{claimsUsed_, entry.order});
}

void RewriteQueue::ReportFront() {
    Entry& entry = Slot(front_);
    if (entry.event == Event::QuestionFile) pool_.Wait(entry);
    ++front_;
    // The observer may take its time (a report on a slow terminal): the workers go on.
    switch (entry.event) {
        case Event::QuestionFile:
            observer_.OnQuestionFile(entry.path, entry.outcome);
            break;
        case Event::FolderNotListed:
            observer_.OnFolderNotListed(entry.path);
            break;
        case Event::FolderMetAgain:
            observer_.OnFolderMetAgain(entry.path);
            break;
    }
}
