#include "rewrite_queue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace {

// Entries a worker: enough that every worker finds a next file while the
// walk waits for a slow one at the front.
constexpr size_t kEntriesPerWorker = 4;

// About as long as putting a thread to sleep and waking it again costs: a
// wait shorter than that is cheaper spent awake.
constexpr auto kSpin = std::chrono::microseconds(50);

void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Waits awake, briefly, for `ready`; false when it did not come in time.
template <class Ready>
bool SpinFor(Ready ready) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            Pause();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

}  // namespace

RewriteQueue::RewriteQueue(FileSystem& fs, ConversionObserver& observer, const WalkOptions& options)
    : fs_(fs),
      observer_(observer),
      mode_(options.mode),
      claims_(options.workers),
      slots_(options.workers > 1 ? kEntriesPerWorker * options.workers : 1) {
    if (options.workers > 1) {
        for (unsigned i = 0; i < options.workers; ++i) {
            // A system that gives fewer threads gets fewer workers; none, the walk's own thread.
            try {
                workers_.emplace_back(&RewriteQueue::Work, this);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
}

RewriteQueue::~RewriteQueue() {
    ReportAll();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        added_.fetch_add(1, std::memory_order_release);  // ends the spinning too
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void RewriteQueue::AddQuestionFile(PathText questionFile, SharedFolder folder, const PathText& name,
                                   const ListedFile* listed) {
    Entry entry;
    entry.path = std::move(questionFile);
    entry.name = &name;
    entry.listed = listed != nullptr;
    if (listed != nullptr) entry.found = *listed;
    if (workers_.empty()) {
        entry.outcome = Rewrite(entry, *folder);
        entry.done = true;
    } else {
        entry.folder = std::move(folder);
    }
    Add(std::move(entry));
}

void RewriteQueue::AddFolderNotListed(PathText folder) {
    AddFolderEvent(Event::FolderNotListed, std::move(folder));
}

void RewriteQueue::AddFolderMetAgain(PathText folder) {
    AddFolderEvent(Event::FolderMetAgain, std::move(folder));
}

void RewriteQueue::AddFolderEvent(Event event, PathText folder) {
    // Nothing to rewrite: done as soon as it is met.
    Entry entry;
    entry.event = event;
    entry.path = std::move(folder);
    entry.done = true;
    Add(std::move(entry));
}

void RewriteQueue::ReportAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (front_ != end_) ReportFront(lock);
}

QuestionOutcome RewriteQueue::Rewrite(const Entry& entry, const FolderHandle& folder) {
    // Alone, no other rewrite can spoil this one.
    FileClaims* claims = workers_.empty() || mode_ == RewriteMode::DryRun ? nullptr : &claims_;
    return RewriteQuestionFile(fs_, folder, *entry.name, entry.listed ? &entry.found : nullptr,
                               mode_, claims);
}

void RewriteQueue::Add(Entry entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (end_ - front_ == slots_.size()) ReportFront(lock);
    Slot(end_++) = std::move(entry);
    added_.fetch_add(1, std::memory_order_release);
    // A worker that is awake finds it by itself; waking one is dear.
    if (sleeping_ > 0 && spinning_.load(std::memory_order_relaxed) == 0) {
        lock.unlock();
        work_.notify_one();
        lock.lock();
    }
    ReportReady(lock);
}

bool RewriteQueue::TakeNext(uint64_t& sequence) {
    // Entries reported already, and events that need no rewrite, are passed by.
    next_ = std::max(next_, front_);
    while (next_ != end_ && Slot(next_).done) ++next_;
    if (next_ == end_) return false;
    sequence = next_++;
    return true;
}

void RewriteQueue::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool spun = false;
    for (;;) {
        uint64_t sequence = 0;
        if (!TakeNext(sequence)) {
            if (stopping_) return;
            if (!spun) {
                // The walk is usually about to add the next file.
                uint64_t seen = added_.load(std::memory_order_relaxed);
                spinning_.fetch_add(1, std::memory_order_relaxed);
                lock.unlock();
                SpinFor([&] { return added_.load(std::memory_order_acquire) != seen; });
                lock.lock();
                spinning_.fetch_sub(1, std::memory_order_relaxed);
                spun = true;
                continue;
            }
            ++sleeping_;
            work_.wait(lock);
            --sleeping_;
            spun = false;
            continue;
        }
        spun = false;
        // The entry stays in its slot until it is done and reported.
        Entry& entry = Slot(sequence);
        SharedFolder folder = std::move(entry.folder);
        lock.unlock();
        QuestionOutcome outcome = Rewrite(entry, *folder);
        folder.reset();  // the last owner closes it, outside the lock
        lock.lock();
        entry.outcome = outcome;
        entry.done = true;
        finished_.fetch_add(1, std::memory_order_release);
        if (sequence == front_ && walkSleeping_) frontDone_.notify_one();
    }
}

void RewriteQueue::WaitForFront(std::unique_lock<std::mutex>& lock) {
    if (Slot(front_).done) return;
    uint64_t seen = finished_.load(std::memory_order_relaxed);
    lock.unlock();
    SpinFor([&] { return finished_.load(std::memory_order_acquire) != seen; });
    lock.lock();
    walkSleeping_ = true;
    frontDone_.wait(lock, [this] { return Slot(front_).done; });
    walkSleeping_ = false;
}

void RewriteQueue::ReportFront(std::unique_lock<std::mutex>& lock) {
    WaitForFront(lock);
    Entry& entry = Slot(front_++);
    Event event = entry.event;
    PathText path = std::move(entry.path);
    QuestionOutcome outcome = entry.outcome;
    // The observer may take its time (a report on a slow terminal): the workers go on.
    lock.unlock();
    switch (event) {
        case Event::QuestionFile:
            observer_.OnQuestionFile(path, outcome);
            break;
        case Event::FolderNotListed:
            observer_.OnFolderNotListed(path);
            break;
        case Event::FolderMetAgain:
            observer_.OnFolderMetAgain(path);
            break;
    }
    lock.lock();
}

void RewriteQueue::ReportReady(std::unique_lock<std::mutex>& lock) {
    while (front_ != end_ && Slot(front_).done) ReportFront(lock);
}
