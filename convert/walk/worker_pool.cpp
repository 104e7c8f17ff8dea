#include "convert/walk/worker_pool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <pthread.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <system_error>

#include "convert/files/brief_lock.h"

namespace {

// About as long as putting a thread to sleep and waking it again costs here:
// a wait shorter than that is cheaper spent awake.
constexpr auto kSpin = std::chrono::microseconds(50);

// Waits awake, briefly, for `ready` to give something; returns what it gave.
template <class Ready>
auto SpinFor(Ready ready) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (auto got = ready()) return got;
            PauseBriefly();
        }
        if (std::chrono::steady_clock::now() >= until) return decltype(ready())();
    }
}

size_t PowerOfTwoAtLeast(size_t count) {
    size_t power = 1;
    while (power < count) power *= 2;
    return power;
}

#ifdef __GLIBC__
// A worker's stack: several times what a listing or a rewrite takes, also in
// the sanitizers' builds. The system's default, the stack limit (8 MiB as a
// rule), would let a few dozen workers take the address space that
// `ulimit -v` leaves for the files.
constexpr size_t kWorkerStack = size_t(512) << 10;

// While it lives, the threads started get a worker's stack; then the
// process's default is as it was.
class WorkerStacks {
  public:
    WorkerStacks() {
        saved_ = pthread_getattr_default_np(&default_) == 0;
        pthread_attr_t wanted;
        if (!saved_ || pthread_getattr_default_np(&wanted) != 0) return;
        size_t size = 0;
        if (pthread_attr_getstacksize(&wanted, &size) == 0 && (size == 0 || size > kWorkerStack) &&
            pthread_attr_setstacksize(&wanted, kWorkerStack) == 0) {
            changed_ = pthread_setattr_default_np(&wanted) == 0;
        }
        pthread_attr_destroy(&wanted);
    }
    ~WorkerStacks() {
        if (changed_) pthread_setattr_default_np(&default_);
        if (saved_) pthread_attr_destroy(&default_);
    }
    WorkerStacks(const WorkerStacks&) = delete;
    WorkerStacks& operator=(const WorkerStacks&) = delete;

  private:
    pthread_attr_t default_;
    bool saved_ = false;
    bool changed_ = false;
};

// Under an address-space limit, as many workers as take a sixteenth of it
// for their stacks at most: the files keep nearly what one worker leaves them.
unsigned WorkersTheAddressSpaceAffords(unsigned wanted) {
    rlimit space;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return wanted;
    rlim_t affordable = std::max<rlim_t>(space.rlim_cur / 16 / kWorkerStack, 1);
    return static_cast<unsigned>(std::min<rlim_t>(wanted, affordable));
}
#else
struct WorkerStacks {};
unsigned WorkersTheAddressSpaceAffords(unsigned wanted) { return wanted; }
#endif

}  // namespace

unsigned WorkerPool::UsableProcessors() {
    unsigned count = 0;
#ifdef _WIN32
    // The process's own affinity, as sched_getaffinity gives it on POSIX;
    // there since Windows 6.0, unlike GetActiveProcessorCount.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++count;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (count == 0) count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

WorkerPool::WorkerPool(unsigned threads, size_t capacity) {
    if (threads == 0) return;
    // Room for every job outstanding, so that submitting never waits for a cell.
    size_t cells = PowerOfTwoAtLeast(capacity + 1);
    cells_ = std::make_unique<Cell[]>(cells);
    mask_ = cells - 1;
    for (size_t i = 0; i < cells; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    // Held while the threads start; nothing where their stacks cannot be chosen.
    [[maybe_unused]] WorkerStacks stacks;
    threads = WorkersTheAddressSpaceAffords(threads);
    for (unsigned i = 0; i < threads; ++i) {
        // A system that gives fewer threads gets fewer workers; none, the submitter's own.
        try {
            threads_.emplace_back(&WorkerPool::Work, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Submit(Job& job) {
    job.done_.store(false, std::memory_order_relaxed);
    if (threads_.empty()) {
        job.Run();
        job.done_.store(true, std::memory_order_relaxed);
        return;
    }
    Cell& cell = cells_[submitted_ & mask_];
    // Only a caller keeping more jobs outstanding than it said would wait here.
    while (cell.sequence.load(std::memory_order_acquire) != submitted_) std::this_thread::yield();
    cell.job = &job;
    // With a worker going to sleep, a store then a load on each side, all
    // sequentially consistent: in their one total order either this store
    // comes before the worker's look at the cell, which then finds the job,
    // or the worker's count comes before this load, which then sees it asleep
    // and wakes it. No wake-up is lost. (Plain operations, not fences, so
    // that ThreadSanitizer checks it.)
    cell.sequence.store(submitted_ + 1, std::memory_order_seq_cst);
    ++submitted_;
    // Waking a thread is dear for the waker; the walk only wakes the first
    // worker, and workers wake each other while there is more to take.
    if (sleeping_.load(std::memory_order_seq_cst) == threads_.size()) WakeOne();
}

void WorkerPool::WakeOne() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    work_.notify_one();
}

void WorkerPool::WakeAnotherIfJobsWait() {
    if (sleeping_.load(std::memory_order_relaxed) == 0 ||
        spinning_.load(std::memory_order_relaxed) != 0) {
        return;
    }
    uint64_t position = taken_.load(std::memory_order_relaxed);
    if (cells_[position & mask_].sequence.load(std::memory_order_relaxed) == position + 1) {
        WakeOne();
    }
}

void WorkerPool::Wait(const Job& job) {
    if (job.IsDone()) return;
    // Jobs may wait in the ring while the one worker awake is on a slow file:
    // the walk about to wait for one of them wakes another worker.
    WakeAnotherIfJobsWait();
    if (SpinFor([&] { return job.IsDone(); })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // With Finish, a store then a load on each side, all sequentially
    // consistent: either the worker's mark of the job done comes first and
    // the look below sees it, or this store does and the worker sees us
    // waiting and notifies, under the lock that this wait holds until it sleeps.
    awaited_.store(&job, std::memory_order_seq_cst);
    done_.wait(lock, [&] { return job.done_.load(std::memory_order_seq_cst); });
    awaited_.store(nullptr, std::memory_order_relaxed);
}

// The ring's cell for the next job to take holds it once it is submitted; a
// worker takes it by moving the shared count on, and frees the cell for reuse.
Job* WorkerPool::TryTake(std::memory_order look) {
    uint64_t position = taken_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        uint64_t sequence = cell.sequence.load(look);
        auto ahead = static_cast<int64_t>(sequence - (position + 1));
        if (ahead < 0) return nullptr;  // not submitted yet
        if (ahead > 0) {
            position = taken_.load(std::memory_order_relaxed);  // another worker took it
            continue;
        }
        if (taken_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
            Job* job = cell.job;
            cell.sequence.store(position + mask_ + 1, std::memory_order_release);
            return job;
        }
    }
}

Job* WorkerPool::TakeOrSleep() {
    spinning_.fetch_add(1, std::memory_order_relaxed);
    Job* job = SpinFor([this] { return TryTake(); });
    spinning_.fetch_sub(1, std::memory_order_relaxed);
    if (job != nullptr) return job;
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted asleep before the last look at the ring; see Submit.
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    while ((job = TryTake(std::memory_order_seq_cst)) == nullptr && !stopping_.load()) {
        work_.wait(lock);
    }
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
    return job;
}

void WorkerPool::Finish(Job& job) {
    // See Wait: marked done before the look at who waits, both sequentially consistent.
    job.done_.store(true, std::memory_order_seq_cst);
    if (awaited_.load(std::memory_order_seq_cst) == &job) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_one();
    }
}

void WorkerPool::Work() {
    for (;;) {
        Job* job = TryTake();
        if (job == nullptr) job = TakeOrSleep();
        if (job == nullptr) return;  // stopping, and nothing left
        WakeAnotherIfJobsWait();
        job->Run();
        Finish(*job);
    }
}
