// Several workers give what one gives also where the process runs short of
// descriptors or memory: what ran short beside other jobs is done again
// alone, as one worker does it. POSIX only: the shortages are made through
// the POSIX backend's seam and the shell's limits.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/files/posix_file_system.h"
#include "convert/walk/question_tree.h"
#include "converter_run.h"
#include "hard_course.h"
#include "seam_file_system.h"
#include "test_tree.h"
#include "walk_events.h"

namespace {

// The POSIX backend whose chosen call fails on every thread but the walk's,
// as a limit of descriptors or memory makes calls fail while several jobs
// are in flight and not for one alone.
class ShortBesideOthers : public SeamFileSystem {
  public:
    ShortBesideOthers(Step failing, int error) : walk_(std::this_thread::get_id()) {
        before = [this, failing, error](Step step) {
            if (step != failing || std::this_thread::get_id() == walk_) return false;
            failures.fetch_add(1);
            errno = error;
            return true;
        };
    }
    std::atomic<int> failures{0};

  private:
    const std::thread::id walk_;
};

TEST(ParallelShortageTest, WhatRanShortBesideOthersIsDoneAgainAloneAsByOneWorker) {
    struct Shortage {
        Step step;
        int error;
        bool inADryRun;  // a dry run makes the call too
    };
    const Shortage kShortages[] = {
        {Step::OpenFolder, EMFILE, true},       {Step::List, ENOMEM, true},
        {Step::OpenForReading, EMFILE, true},   {Step::Read, ENOMEM, true},
        {Step::CheckReplaceable, ENOMEM, true}, {Step::Memory, 0, true},
        {Step::CreateTemporary, ENFILE, false}, {Step::Write, ENOMEM, false},
        {Step::FinishWriting, EMFILE, false},   {Step::KeepMetadata, ENOMEM, false},
        {Step::Replace, ENOMEM, false},
    };
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine, true, 60);
    for (RewriteMode mode : {RewriteMode::Write, RewriteMode::DryRun}) {
        WalkOptions options;
        options.mode = mode;
        fs::path one = scratch.path() / "one";
        fs::remove_all(one);
        CopyTree(pristine, one);
        std::vector<Event> expected = Walk(one, options);
        auto tree = Snapshot(one);
        for (const auto& [step, error, inADryRun] : kShortages) {
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) +
                         (mode == RewriteMode::DryRun ? ", dry run" : ""));
            fs::path work = scratch.path() / "work";
            fs::remove_all(work);
            CopyTree(pristine, work);
            ShortBesideOthers fs(step, error);
            options.workers = 4;
            std::vector<Event> events = Walk(work, options, fs);
            if (mode == RewriteMode::Write || inADryRun) {
                EXPECT_GT(fs.failures.load(), 0) << "a worker ran short";
            }
            EXPECT_EQ(events, Moved(expected, one, work));
            EXPECT_EQ(Snapshot(work), tree);
        }
    }
}

// Runs short of memory for any buffer of a question file, and of
// descriptors for one folder's listing, on every thread.
class ShortEvenAlone : public SeamFileSystem {
  public:
    explicit ShortEvenAlone(const fs::path& unlisted) {
        struct stat facts;
        EXPECT_EQ(stat(unlisted.c_str(), &facts), 0);
        unlisted_ = facts.st_ino;
    }
    bool ListFolder(const FolderHandle& folder, const PathText& fileName,
                    FolderListing& listing) override {
        if (folder.identity.index == unlisted_) {
            listings.fetch_add(1);
            errno = EMFILE;
            return false;
        }
        return SeamFileSystem::ListFolder(folder, fileName, listing);
    }
    MemorySource& Memory() override { return memory_; }
    static constexpr size_t kBig = 1 << 20;
    std::atomic<int> listings{0};
    std::atomic<int> bigRequests{0};

  private:
    // The heap, but for buffers of kBig bytes or more.
    class BigRefused : public MemorySource {
      public:
        explicit BigRefused(std::atomic<int>& refused) : refused_(refused) {}
        void* Reallocate(void* block, size_t size) override {
            if (size < kBig) return MemorySource::Reallocate(block, size);
            refused_.fetch_add(1);
            return nullptr;
        }

      private:
        std::atomic<int>& refused_;
    };
    ino_t unlisted_;
    BigRefused memory_{bigRequests};
};

TEST(ParallelShortageTest, WhatRunsShortAloneIsReportedAsByOneWorkerOnce) {
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine, true, 60);
    std::string big = TextQuestion("BIG");
    big.insert(big.find("</Segment>"), std::string(ShortEvenAlone::kBig, 'x') + "\n");
    WriteBytes(pristine / "big/question.xml", big);
    WriteBytes(pristine / "unlisted/inner/question.xml", TextQuestion("I"));
    CopyTree(pristine, scratch.path() / "one");
    ShortEvenAlone alone(scratch.path() / "one/unlisted");
    std::vector<Event> expected = Walk(scratch.path() / "one", {}, alone);
    EXPECT_EQ(alone.bigRequests.load(), 1);
    EXPECT_EQ(alone.listings.load(), 1);
    ASSERT_NE(std::find(expected.begin(), expected.end(),
                        Event{"file", (scratch.path() / "one/big/question.xml").string(),
                              QuestionOutcome::OutOfMemory}),
              expected.end());
    for (unsigned workers : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fs::path work = scratch.path() / "work";
        fs::remove_all(work);
        CopyTree(pristine, work);
        ShortEvenAlone fs(work / "unlisted");
        WalkOptions options;
        options.workers = workers;
        std::vector<Event> events = Walk(work, options, fs);
        EXPECT_EQ(events, Moved(expected, scratch.path() / "one", work));
        EXPECT_EQ(Snapshot(work), Snapshot(scratch.path() / "one"));
        // Once beside others and once alone, at most: then it is reported.
        EXPECT_GE(fs.bigRequests.load(), 1);
        EXPECT_LE(fs.bigRequests.load(), 2);
        EXPECT_GE(fs.listings.load(), 1);
        EXPECT_LE(fs.listings.load(), 2);
    }
}

// The limits below take what the sanitizers' runtime needs (SANITIZED_BUILD,
// converter_run.h); the seam's tests above run in their builds.

// Runs question-convert over copies of `pristine` at the same path, under
// `limit`, with each job count: each gives the tree, the report and the
// status of one worker under the same limit.
void ExpectEveryJobCountGivesTheRunOfOne(const fs::path& pristine, const fs::path& work,
                                         const std::string& limit) {
    fs::remove_all(work);
    CopyTree(pristine, work);
    CommandRun one = QuestionConvert({"-j", "1", work.string()}, limit);
    auto tree = Snapshot(work);
    for (const char* jobs : {"2", "4", "16", "64"}) {
        SCOPED_TRACE(limit + " -j " + jobs);
        fs::remove_all(work);
        CopyTree(pristine, work);
        CommandRun run = QuestionConvert({"-j", jobs, work.string()}, limit);
        EXPECT_EQ(run.exitCode, one.exitCode);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(run.err, one.err);
        EXPECT_EQ(Snapshot(work), tree);
    }
}

TEST(LimitTest, UnderADescriptorLimitEveryJobCountGivesTheRunOfOne) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' type checks need descriptors of their own";
#endif
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine);
    fs::path work = scratch.path() / "work";
    CopyTree(pristine, work);
    CommandRun unlimited = QuestionConvert({"-j", "1", work.string()});
    // The limit is the hard one too: question-convert raises its own to it.
    for (const char* limit : {"ulimit -n 100;", "ulimit -n 32;"}) {
        fs::remove_all(work);
        CopyTree(pristine, work);
        CommandRun one = QuestionConvert({"-j", "1", work.string()}, limit);
        EXPECT_EQ(one.err, unlimited.err) << limit << ": one worker has room for everything";
        EXPECT_EQ(one.out, unlimited.out);
        ExpectEveryJobCountGivesTheRunOfOne(pristine, work, limit);
    }
}

TEST(LimitTest, UnderAnAddressSpaceLimitEveryJobCountGivesTheRunOfOne) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' shadow takes more address space than the limit";
#endif
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    // Files of 3 MiB, each needing a few times that while it is converted,
    // and one that one worker cannot convert under the limit either.
    for (int i = 0; i < 24; ++i) {
        std::string file = TextQuestion("Q" + std::to_string(i));
        file.insert(file.find("</Segment>"), std::string(3 << 20, 'x') + "\n");
        WriteBytes(pristine / ("q" + std::to_string(i)) / "question.xml", file);
    }
    std::string huge = TextQuestion("HUGE");
    huge.insert(huge.find("</Segment>"), std::string(48 << 20, 'x') + "\n");
    WriteBytes(pristine / "huge/question.xml", huge);
    WriteBytes(pristine / "latin1/question.xml", "caf\xE9\n</xmlFile>\n");
    fs::path work = scratch.path() / "work";
    CopyTree(pristine, work);
    const std::string kLimit = "ulimit -v 100000;";  // KiB
    CommandRun one = QuestionConvert({"-j", "1", work.string()}, kLimit);
    EXPECT_EQ(one.out, "24 rewritten, 0 already converted, 2 passed over\n");
    EXPECT_NE(one.err.find((work / "huge/question.xml").string() + ": out of memory\n"),
              std::string::npos)
        << one.err;
    EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 2) << one.err;
    ExpectEveryJobCountGivesTheRunOfOne(pristine, work, kLimit);
}

}  // namespace
