#include "convert/walk/rewrite_queue.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "convert/walk/listings_ahead.h"

namespace {

// Entries a worker: enough that every worker finds a next file while the
// walk waits for a slow one at the front.
constexpr size_t kEntriesPerWorker = 4;

// What one folder's visit may add: its question file, and its folder not listed.
constexpr size_t kMostAddedByAVisit = 2;

}  // namespace

size_t RewriteQueue::Capacity(unsigned workers) {
    return workers > 1 ? kEntriesPerWorker * workers : 1;
}

RewriteQueue::RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options,
                           WorkerPool& pool, ListingsAhead& listingsAhead)
    : fs_(fs),
      observer_(observer),
      mode_(options.mode),
      keepsBytes_(options.showChanges && options.mode == RewriteMode::DryRun),
      findsPictures_(options.findPictures && options.mode == RewriteMode::DryRun),
      backup_(options.mode == RewriteMode::Write ? options.backup : nullptr),
      pool_(pool),
      claims_(options.workers, Capacity(options.workers)),
      claimsUsed_(!pool.HasThreads() || options.mode == RewriteMode::DryRun ? nullptr : &claims_),
      listingsAhead_(listingsAhead),
      capacity_(Capacity(options.workers)),
      workers_(std::max(options.workers, 1u)),
      width_(capacity_),
      slots_(std::make_unique<Entry[]>(capacity_)) {
    for (size_t i = 0; i < capacity_; ++i) slots_[i].queue = this;
}

RewriteQueue::~RewriteQueue() { ReportAll(); }

void RewriteQueue::AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                                   const ListedFile* listed, CourseFolders route) {
    Entry& entry = Next(Event::QuestionFile, std::move(questionFile));
    entry.folder = std::move(folder);
    entry.route = std::move(route);
    entry.name = &name;
    entry.listed = listed != nullptr;
    if (listed != nullptr) entry.found = *listed;
    entry.order = end_ - 1;
    if (claimsUsed_ != nullptr)
        claimsUsed_->Expect(entry.order, entry.listed && entry.found.ListedAsRegularFile());
    entry.alone = !pool_.HasThreads();
    entry.begun = narrowings_;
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

void RewriteQueue::AddBackupFolderMet(PathText folder) {
    Next(Event::BackupFolderMet, std::move(folder));
    ReportReady();
}

bool RewriteQueue::IsDone(const Entry& entry) {
    return entry.event != Event::QuestionFile || entry.IsDone();
}

void RewriteQueue::ReportReady() {
    // What ran short waits for CatchUp: the walk may be holding the folder it visits.
    while (front_ != end_ && IsDone(Slot(front_)) && !Slot(front_).again) ReportFront();
}

void RewriteQueue::CatchUp() {
    while (front_ != end_ &&
           (IsDone(Slot(front_)) || end_ - front_ + kMostAddedByAVisit > width_)) {
        ReportFront();
    }
}

void RewriteQueue::ReportAll() {
    while (front_ != end_) ReportFront();
}

void RewriteQueue::Settle(uint64_t begun) {
    Narrow(begun);
    ReportAll();
}

void RewriteQueue::Narrow(uint64_t begun) {
    // Jobs begun before the last narrowing ran short at a width already given up.
    if (begun == narrowings_) {
        ++narrowings_;
        width_ = std::max<size_t>(1, std::min<size_t>(width_, workers_) / 2);
    }
    listingsAhead_.DropAll();
}

void RewriteQueue::WaitForEveryRewrite() {
    for (uint64_t sequence = front_; sequence != end_; ++sequence) {
        if (Slot(sequence).event == Event::QuestionFile) pool_.Wait(Slot(sequence));
    }
}

RewriteQueue::Entry& RewriteQueue::Next(Event event, PathText path) {
    while (end_ - front_ >= width_) ReportFront();
    Entry& entry = Slot(end_++);
    entry.event = event;
    entry.path = std::move(path);
    entry.again = false;
    return entry;
}

void RewriteQueue::Entry::Run() {
    bool exhausted = false;
    outcome = queue->Rewrite(*this, exhausted);
    again = exhausted && !alone;
    // The last owner closes it, on the thread that did the work; kept to run again.
    if (!again) {
        folder.reset();
        route.clear();
    }
}

QuestionOutcome RewriteQueue::Rewrite(Entry& entry, bool& exhausted) {
    // Done on every return, so that no rewrite after it waits for it in vain.
    struct Finished {
        FileClaims* claims;
        uint64_t order;
        ~Finished() {
            if (claims != nullptr) claims->Finish(order);
        }
    } finished{claimsUsed_, entry.order};
    try {
        std::optional<OrderedTurn> turn;
        if (claimsUsed_ != nullptr) turn.emplace(*claimsUsed_, entry.order);
        RewriteRequest request(*entry.folder, *entry.name);
        request.listed = entry.listed ? &entry.found : nullptr;
        request.mode = mode_;
        request.turn = turn ? &*turn : nullptr;
        request.backup = BackupPlace{backup_, &entry.route};
        request.kept = keepsBytes_ ? &entry.bytes : nullptr;
        entry.pictures.clear();
        request.pictures = findsPictures_ ? &entry.pictures : nullptr;
        RewriteResult result = RewriteQuestionFile(fs_, request);
        exhausted = result.exhausted;
        return result.outcome;
    } catch (const std::bad_alloc&) {
        // Memory running out for one file ends neither a worker nor the run.
        exhausted = true;
        return QuestionOutcome::OutOfMemory;
    }
}

void RewriteQueue::ReportFront() {
    Entry& entry = Slot(front_);
    if (entry.event == Event::QuestionFile) {
        pool_.Wait(entry);
        if (entry.again) {
            // With no other job in flight and no listing ahead, as one worker
            // runs it; opened anew, as a failed rewrite leaves the file as it was.
            Narrow(entry.begun);
            WaitForEveryRewrite();
            entry.alone = true;
            if (claimsUsed_ != nullptr) {
                claimsUsed_->Expect(entry.order, entry.listed && entry.found.ListedAsRegularFile());
            }
            entry.Run();
        }
    }
    ++front_;
    // The observer may take its time (a report on a slow terminal): the workers go on.
    switch (entry.event) {
        case Event::QuestionFile:
            if (keepsBytes_ && entry.outcome == QuestionOutcome::WouldBeRewritten) {
                observer_.OnWouldBeRewritten(entry.path, entry.bytes);
            }
            // Not held while the queue goes on: another file may need the memory.
            entry.bytes.before.Release();
            entry.bytes.after.Release();
            entry.bytes.trace.Release();
            if (findsPictures_ && (entry.outcome == QuestionOutcome::AlreadyConverted ||
                                   entry.outcome == QuestionOutcome::WouldBeRewritten)) {
                observer_.OnPictures(entry.path, entry.pictures);
            }
            std::vector<NamedPicture>().swap(entry.pictures);
            observer_.OnQuestionFile(entry.path, entry.outcome);
            break;
        case Event::FolderNotListed:
            observer_.OnFolderNotListed(entry.path);
            break;
        case Event::FolderMetAgain:
            observer_.OnFolderMetAgain(entry.path);
            break;
        case Event::BackupFolderMet:
            observer_.OnBackupFolderMet(entry.path);
            break;
    }
}
