#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A piece of work for the pool: listing a folder ahead of the walk, or
// rewriting a question file. Whoever submits it keeps it alive until it is done.
class Job {
  public:
    virtual void Run() = 0;
    bool IsDone() const { return done_.load(std::memory_order_acquire); }

  protected:
    Job() = default;
    ~Job() = default;

  private:
    friend class WorkerPool;
    std::atomic<bool> done_{false};
};

// Worker threads that take jobs in the order they were submitted. One thread
// submits and waits, the walk's; it and the workers meet through a ring of
// atomics, so that handing over a job costs no lock. A worker with nothing to
// do stays awake briefly before it sleeps; the submitter wakes one only when
// all sleep, and a worker that takes a job wakes the next while more wait.
// A mutex queue made runs in memory twice as slow at the default -j
// (bench/README.md, "What the workers' ring, the listings ahead and the
// vector scan earn").
class WorkerPool {
  public:
    // No threads: each job runs at once, on the thread that submits it.
    // `capacity` is the most jobs the submitting thread keeps outstanding.
    WorkerPool(unsigned threads, size_t capacity);
    ~WorkerPool();  // every job submitted must be done
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool HasThreads() const { return !threads_.empty(); }
    // The processors this process may run on: its affinity, not the machine's count.
    static unsigned UsableProcessors();
    void Submit(Job& job);
    void Wait(const Job& job);

  private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        Job* job = nullptr;
    };

    void Work();
    // `look`: how the ring's cell is read; the last look before sleeping is
    // sequentially consistent, the others acquire what was submitted.
    Job* TryTake(std::memory_order look = std::memory_order_acquire);
    Job* TakeOrSleep();
    // Wakes a sleeping worker when jobs wait untaken and no worker is awake for them.
    void WakeAnotherIfJobsWait();
    void WakeOne();
    void Finish(Job& job);

    std::unique_ptr<Cell[]> cells_;
    uint64_t mask_ = 0;
    uint64_t submitted_ = 0;  // the submitting thread's own count
    alignas(64) std::atomic<uint64_t> taken_{0};
    alignas(64) std::atomic<unsigned> spinning_{0};
    std::atomic<unsigned> sleeping_{0};
    std::atomic<const Job*> awaited_{nullptr};  // what the submitting thread sleeps for
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // only for sleeping and waking
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
};
