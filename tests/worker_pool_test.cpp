// The pool hands every job to a worker once, and the submitter learns of each
// as it is done, however the two meet: a worker asleep, awake, or none at all.

#include "convert/walk/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct CountingJob final : Job {
    void Run() override {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        runs.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> runs{0};
    std::chrono::microseconds pause{0};
};

TEST(WorkerPoolTest, WithoutThreadsEachJobRunsAtOnce) {
    WorkerPool pool(0, 4);
    EXPECT_FALSE(pool.HasThreads());
    CountingJob job;
    pool.Submit(job);
    EXPECT_TRUE(job.IsDone());
    EXPECT_EQ(job.runs.load(), 1);
}

// The walk's way: a window of jobs outstanding, waited for in the order given,
// each slot used again once its job is done. Long pauses between submissions
// put the workers to sleep, so that waking them is tried as well.
TEST(WorkerPoolTest, EveryJobRunsOnceAndIsSeenDone) {
    for (unsigned threads : {1u, 3u, 16u}) {
        for (auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(300)}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, pause " +
                         std::to_string(pause.count()) + " us");
            constexpr size_t kWindow = 8;
            WorkerPool pool(threads, kWindow);
            std::vector<CountingJob> jobs(kWindow);
            const int rounds = pause.count() > 0 ? 200 : 20000;
            int runs = 0;
            int notOnce = 0;  // jobs that ran twice or not at all between submission and wait
            auto take = [&](CountingJob& job) {
                int ran = job.runs.exchange(0);
                runs += ran;
                notOnce += ran != 1;
            };
            for (int i = 0; i < rounds; ++i) {
                CountingJob& job = jobs[static_cast<size_t>(i) % kWindow];
                if (i >= static_cast<int>(kWindow)) {
                    pool.Wait(job);
                    take(job);
                }
                job.pause = i % 50 == 0 ? pause : std::chrono::microseconds(0);
                pool.Submit(job);
                if (i % 50 == 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
            }
            for (CountingJob& job : jobs) {
                pool.Wait(job);
                take(job);
            }
            EXPECT_EQ(notOnce, 0);
            EXPECT_EQ(runs, rounds);
        }
    }
}

}  // namespace
