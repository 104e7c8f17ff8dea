// Several workers give what one gives: the same tree, byte for byte, and the
// same report in the same order, also where the process runs short of
// descriptors or memory; a dry run and a check write nothing.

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
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

constexpr unsigned kWorkerCounts[] = {2, 3, 4, 8, 16};

// A generated course with the hard cases of a walk: links to folders, a
// cycle, a folder reached twice, links to another folder's question file,
// files passed over, and a leftover temporary file.
void MakeHardCourse(const fs::path& root, bool linksToOneFile = true, int questions = 400) {
    std::string make = std::string("'" MAKE_COURSE_PATH "' '") + root.string() + "' " +
                       std::to_string(questions) + " 5";
    ASSERT_EQ(std::system(make.c_str()), 0);
    WriteBytes(root / "extra/latin1/question.xml", "caf\xE9\n</xmlFile>\n");
    WriteBytes(root / "extra/no-end/question.xml", TextQuestion("N").substr(0, 20));
    WriteBytes(root / "extra/read-only/question.xml", TextQuestion("R"));
    fs::permissions(root / "extra/read-only/question.xml", fs::perms::owner_read);
    WriteBytes(root / "extra/linked/question.xml", TextQuestion("L"));
    fs::create_hard_link(root / "extra/linked/question.xml", root / "extra/linked/copy.xml");
    fs::create_directories(root / "extra/fifo");
    ASSERT_EQ(mkfifo((root / "extra/fifo/question.xml").c_str(), 0644), 0);
    fs::create_directories(root / "extra/dangling");
    fs::create_symlink("../nowhere", root / "extra/dangling/question.xml");
    // Three routes to one file: its own folder's and two links from elsewhere.
    WriteBytes(root / "extra/shared/question.xml", TextQuestion("S"));
    for (const char* by : {"extra/by-link-1", "extra/by-link-2"}) {
        if (!linksToOneFile) break;
        fs::create_directories(root / by);
        fs::create_symlink("../shared/question.xml", root / by / "question.xml");
    }
    fs::create_directory_symlink("..", root / "extra/back-up");
    fs::create_directory_symlink("shared", root / "extra/alias");
    WriteBytes(root / "extra/leftover/question.xml", TextQuestion("T"));
    WriteBytes(root / "extra/leftover/question.xml_temp", "half");
}

// cp -a keeps what the course holds: links, hard links, FIFOs, modes.
void CopyTree(const fs::path& from, const fs::path& to) {
    std::string copy = "cp -a '" + from.string() + "' '" + to.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
}

// Every entry below `root`: its kind, and its bytes or link target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const fs::path& path = it->path();
        std::string name = fs::relative(path, root).string();
        if (fs::is_symlink(it->symlink_status())) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(it->symlink_status())) {
            entries[name] = ReadBytes(path);
        } else {
            entries[name] = "other";
        }
    }
    return entries;
}

struct Event {
    std::string kind;
    std::string path;
    QuestionOutcome outcome;
    bool operator==(const Event& other) const {
        return kind == other.kind && path == other.path && outcome == other.outcome;
    }
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << " " << e.path << " " << DescribeOutcome(e.outcome);
}

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& file, QuestionOutcome outcome) override {
        events.push_back({"file", file, outcome});
    }
    void OnFolderNotListed(const PathText& folder) override {
        events.push_back({"not listed", folder, QuestionOutcome::Absent});
    }
    void OnFolderMetAgain(const PathText& folder) override {
        events.push_back({"met again", folder, QuestionOutcome::Absent});
    }
    std::vector<Event> events;
};

std::vector<Event> Walk(const fs::path& root, const WalkOptions& options, FileSystem& fs) {
    Recorder recorder;
    ConvertSubfolders(fs, root.string(), recorder, options);
    return recorder.events;
}

std::vector<Event> Walk(const fs::path& root, const WalkOptions& options) {
    PosixFileSystem fs;
    return Walk(root, options, fs);
}

// The events of a walk of `work` as those of the same walk of `one`.
std::vector<Event> AsIfIn(std::vector<Event> events, const fs::path& one, const fs::path& work) {
    for (Event& event : events) event.path.replace(0, one.string().size(), work.string());
    return events;
}

TEST(ParallelWalkTest, EveryWorkerCountGivesTheTreeAndTheEventsOfOne) {
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine);
    CopyTree(pristine, scratch.path() / "one");
    std::vector<Event> one = Walk(scratch.path() / "one", {});
    auto tree = Snapshot(scratch.path() / "one");
    ASSERT_GT(one.size(), 400u);
    for (unsigned workers : kWorkerCounts) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fs::path work = scratch.path() / ("with" + std::to_string(workers));
        CopyTree(pristine, work);
        WalkOptions options;
        options.workers = workers;
        std::vector<Event> events = Walk(work, options);
        ASSERT_EQ(events.size(), one.size());
        for (size_t i = 0; i < events.size(); ++i) {
            Event expected = one[i];
            expected.path.replace(0, (scratch.path() / "one").string().size(), work.string());
            ASSERT_EQ(events[i], expected) << "event " << i;
        }
        EXPECT_EQ(Snapshot(work), tree);
    }
}

TEST(ParallelRunTest, EveryJobCountGivesTheTreeTheReportAndTheStatusOfOne) {
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine);
    // The same path for every run, so that the reports can be compared whole.
    fs::path work = scratch.path() / "work";
    CopyTree(pristine, work);
    CommandRun one = QuestionConvert({"-j", "1", work.string()});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.err.find("not valid UTF-8"), std::string::npos) << one.err;
    auto tree = Snapshot(work);
    for (const char* jobs : {"2", "4", "7", "16", ""}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(work);
        CopyTree(pristine, work);
        CommandRun run = *jobs != '\0' ? QuestionConvert({work.string(), "--jobs", jobs})
                                       : QuestionConvert({work.string()});
        EXPECT_EQ(run.exitCode, one.exitCode);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(run.err, one.err);
        EXPECT_EQ(Snapshot(work), tree);
    }
}

// What a dry run must leave as it was: besides the bytes and names, the
// times of change of every file and folder.
std::map<std::string, std::string> SnapshotWithTimes(const fs::path& root) {
    auto entries = Snapshot(root);
    for (auto& [name, facts] : entries) {
        struct stat info;
        EXPECT_EQ(lstat((root / name).c_str(), &info), 0);
        facts += " mode " + std::to_string(info.st_mode) + " modified " +
                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) +
                 " changed " + std::to_string(info.st_ctim.tv_sec) + "." +
                 std::to_string(info.st_ctim.tv_nsec);
    }
    return entries;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(DryRunTest, WritesNothingAndSaysWhatARunWouldDo) {
    TempFolder scratch;
    fs::path tree = scratch.path() / "tree";
    MakeHardCourse(tree);
    CopyTree(tree, scratch.path() / "real");
    auto before = SnapshotWithTimes(tree);
    for (const char* option : {"--dry-run", "-n", "--check"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(option) + " -j " + jobs);
            CommandRun run = QuestionConvert({option, "-j", jobs, tree.string()});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(SnapshotWithTimes(tree), before);
        }
    }

    // The same files passed over, for the same reasons, and a line for each
    // file written. (A dry run writes none, so it counts a file reached by
    // several links once for each.)
    fs::remove_all(tree);
    fs::remove_all(scratch.path() / "real");
    MakeHardCourse(tree, false);
    CopyTree(tree, scratch.path() / "real");
    CommandRun dry = QuestionConvert({"--dry-run", tree.string()});
    CommandRun real = QuestionConvert({(scratch.path() / "real").string()});
    std::string realErr = real.err;
    for (size_t at; (at = realErr.find(scratch.path() / "real")) != std::string::npos;) {
        realErr.replace(at, (scratch.path() / "real").string().size(), tree.string());
    }
    EXPECT_EQ(dry.err, realErr);
    std::vector<std::string> lines = LinesOf(dry.out);
    ASSERT_FALSE(lines.empty());
    std::string summary = lines.back();
    lines.pop_back();
    std::string realSummary = LinesOf(real.out).back();
    EXPECT_EQ(summary, realSummary.replace(realSummary.find("rewritten"), 9, "would be rewritten"));
    EXPECT_EQ(std::to_string(lines.size()) + " would be rewritten",
              summary.substr(0, summary.find(',')));
    for (const std::string& line : lines) {
        ASSERT_EQ(line.substr(line.size() - 20), ": would be rewritten") << line;
        std::string file = line.substr(0, line.size() - 20);
        EXPECT_NE(ReadBytes(file), ReadBytes(scratch.path() / "real" / fs::relative(file, tree)))
            << file;
    }
}

TEST(CheckTest, ExitsZeroOnlyWhenEveryFileIsAlreadyConverted) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", ConvertedQuestion("A"));
    WriteBytes(tree.path() / "b/c/question.xml", ConvertedQuestion("C"));
    CommandRun clean = QuestionConvert({"--check", tree.path().string()});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, "0 would be rewritten, 2 already converted, 0 passed over\n");
    EXPECT_EQ(clean.err, "");

    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    CommandRun stale = QuestionConvert({tree.path().string(), "--check"});
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_EQ(stale.out, (tree.path() / "b/question.xml").string() +
                             ": would be rewritten\n"
                             "1 would be rewritten, 2 already converted, 0 passed over\n");
    EXPECT_EQ(ReadBytes(tree.path() / "b/question.xml"), TextQuestion("B"));

    WriteBytes(tree.path() / "b/question.xml", ConvertedQuestion("B"));
    WriteBytes(tree.path() / "d/question.xml", "caf\xE9\n</xmlFile>\n");
    CommandRun bad = QuestionConvert({"--check", "--quiet", tree.path().string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, (tree.path() / "d/question.xml").string() + ": not valid UTF-8\n");

    EXPECT_EQ(QuestionConvert({"--check"}).exitCode, 2);
    EXPECT_EQ(QuestionConvert({"--check", "--jobs", tree.path().string()}).exitCode, 2);
}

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
            EXPECT_EQ(events, AsIfIn(expected, one, work));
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
        EXPECT_EQ(events, AsIfIn(expected, scratch.path() / "one", work));
        EXPECT_EQ(Snapshot(work), Snapshot(scratch.path() / "one"));
        // Once beside others and once alone, at most: then it is reported.
        EXPECT_GE(fs.bigRequests.load(), 1);
        EXPECT_LE(fs.bigRequests.load(), 2);
        EXPECT_GE(fs.listings.load(), 1);
        EXPECT_LE(fs.listings.load(), 2);
    }
}

// The sanitizers' runtime needs what these limits take away: its checks of
// a type look at memory through a pipe, failing and reporting where no
// descriptor is left, and its shadow takes more address space than a limit
// leaves. The seam's tests above run in their builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#endif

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

namespace {

// Pauses the run started last for 0.1 s after every few milliseconds of its
// own, so that it takes longer than the progress line waits to show.
constexpr const char* kPausedOften =
    "pid=$!; for i in $(seq 300); do kill -STOP $pid 2>/dev/null || break; sleep 0.1; "
    "kill -CONT $pid; sleep 0.003; done; wait $pid";

// Runs question-convert on `folder` with standard error on a terminal (the
// one `script` makes) and standard output in a file, paused often.
std::string TerminalOutput(const fs::path& folder, const std::string& options,
                           const fs::path& out) {
    TempFolder scratch;
    std::string inner = "'" QUESTION_CONVERT_PATH "' " + options + " '" + folder.string() + "' >'" +
                        out.string() + "' & " + kPausedOften;
    WriteBytes(scratch.path() / "run.sh", inner);
    std::string command = "script -qec \"bash '" + (scratch.path() / "run.sh").string() +
                          "'\" /dev/null >'" + (scratch.path() / "terminal").string() +
                          "' 2>&1 </dev/null";
    std::system(command.c_str());
    return ReadBytes(scratch.path() / "terminal");
}

TEST(ProgressTest, ShowsOnATerminalAndClearsBeforeReportsAndAtTheEnd) {
    TempFolder scratch;
    fs::path tree = scratch.path() / "tree";
    std::string make = std::string("'" MAKE_COURSE_PATH "' '") + tree.string() + "' 5000 3";
    ASSERT_EQ(std::system(make.c_str()), 0);
    WriteBytes(tree / "zz-bad/question.xml", "caf\xE9\n</xmlFile>\n");
    std::string shown = TerminalOutput(tree, "-j 1 --dry-run", scratch.path() / "out");
    EXPECT_NE(shown.find(" question files, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" files/s  "), std::string::npos);
    // The report line begins a line of its own, the progress cleared before it.
    std::string report = (tree / "zz-bad/question.xml").string() + ": not valid UTF-8";
    size_t at = shown.find(report);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_TRUE(at == 0 || shown[at - 1] == '\r' || shown[at - 1] == '\n');
    // Nothing of it is left at the end: the last thing written clears the line.
    size_t lastReturn = shown.rfind('\r');
    EXPECT_EQ(shown.find_first_not_of(" \r\n", lastReturn), std::string::npos) << shown;
    EXPECT_NE(ReadBytes(scratch.path() / "out").find("would be rewritten, "), std::string::npos);

    // --quiet: neither progress nor summary.
    std::string quiet = TerminalOutput(tree, "-j 1 --dry-run --quiet", scratch.path() / "out");
    EXPECT_EQ(quiet.find("files/s"), std::string::npos) << quiet;
    EXPECT_EQ(ReadBytes(scratch.path() / "out").find("would be rewritten, "), std::string::npos);
}

TEST(ProgressTest, NeverShowsWhenStandardErrorIsAFile) {
    TempFolder scratch;
    std::string make =
        std::string("'" MAKE_COURSE_PATH "' '") + (scratch.path() / "tree").string() + "' 5000 3";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string command = "'" QUESTION_CONVERT_PATH "' -j 1 -n '" +
                          (scratch.path() / "tree").string() + "' >/dev/null 2>'" +
                          (scratch.path() / "err").string() + "' & " + kPausedOften;
    WriteBytes(scratch.path() / "run.sh", command);
    EXPECT_EQ(std::system(("bash '" + (scratch.path() / "run.sh").string() + "'").c_str()), 0);
    EXPECT_EQ(ReadBytes(scratch.path() / "err"), "");
}

}  // namespace
