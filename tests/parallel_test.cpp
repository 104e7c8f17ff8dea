// Several workers give what one gives: the same tree, byte for byte, and the
// same report in the same order.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "convert/files/native_file_system.h"
#include "convert/walk/question_tree.h"
#include "converter_run.h"
#include "hard_course.h"
#include "picture_course.h"
#include "test_tree.h"
#include "walk_events.h"

namespace {

// One worker is left out, since its result is what these are compared with. The counts go past the
// cores of many machines, so that workers are also interrupted in the middle of a file.
constexpr unsigned kWorkerCounts[] = {2, 3, 4, 8, 16};

// Order counts here: the same events in another order fail. An ASSERT leaves only this helper, so
// the caller still goes on to compare the trees.
void ExpectSameEvents(const std::vector<Event>& events, const std::vector<Event>& expected) {
    // Stops before the loop when the sizes differ, as expected[i] would otherwise be read past its
    // end.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        // Ends at the first difference: one event out of place shifts those after it, which would
        // bury the cause in failures.
        ASSERT_EQ(events[i], expected[i]) << "event " << i;
    }
}

TEST(ParallelWalkTest, EveryWorkerCountGivesTheTreeAndTheEventsOfOne) {
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine);
    // A walk rewrites the tree it is given, so each run gets its own copy and the pristine one is
    // never walked.
    CopyTree(pristine, scratch.path() / "one");
    std::vector<Event> one = Walk(scratch.path() / "one", {});
    auto tree = Snapshot(scratch.path() / "one");
    // Guards the comparison itself: a walk that found next to nothing would agree with every other
    // such walk.
    ASSERT_GT(one.size(), 400u);
    for (unsigned workers : kWorkerCounts) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        fs::path work = scratch.path() / ("with" + std::to_string(workers));
        CopyTree(pristine, work);
        WalkOptions options;
        options.workers = workers;
        // An event carries its path, and each copy has its own root, so the expected events are
        // moved from "one" to this copy's root before they are compared.
        ExpectSameEvents(Walk(work, options), Moved(one, scratch.path() / "one", work));
        EXPECT_EQ(Snapshot(work), tree);
    }
}

// Routes to one file, among a few others for the workers to share: the
// route the walk meets first rewrites it, and the others say what they say
// with one worker. Raced again and again, since which worker opens the file
// first is left to chance.
TEST(ParallelWalkTest, RoutesToOneFileGiveTheEventsOfOneWorker) {
    // Each value is a layout that make builds below. In the first two the file is also met under
    // its own name; in the third only the links lead to it as a question file.
    enum class Routes {
        FileAndLinksToIt,
        FileAmongSixLinks,
        LinksToAFileOfNoQuestionFolder,
        LinksToItsFolder
    };
    struct Case {
        const char* name;
        Routes routes;
    };
    const Case kCases[] = {
        {"the file and two links to it", Routes::FileAndLinksToIt},
        {"the file among six links to it", Routes::FileAmongSixLinks},
        {"two links to a file of no question folder", Routes::LinksToAFileOfNoQuestionFolder},
        {"two links to its folder", Routes::LinksToItsFolder},
    };
#ifdef _WIN32
    // Fewer under Wine, where each tree's links are made by the system beneath.
    constexpr int kRepeats = 4;
#else
    // With three worker counts this gives 120 races for each case; the 4 repeats above give 12.
    constexpr int kRepeats = 40;
#endif
    // Builds the same tree at each call, so that events and snapshots of different roots can be
    // compared.
    auto make = [](const fs::path& root, Routes routes) {
        // Twelve ordinary questions keep the workers busy, so that the routes to the shared file
        // are not the only work to hand out.
        for (int i = 0; i < 12; ++i) {
            WriteBytes(root / ("q" + std::to_string(i)) / "question.xml",
                       TextQuestion("Q" + std::to_string(i)));
        }
        bool inBank = routes == Routes::LinksToAFileOfNoQuestionFolder;
        // The walk meets folders in their listing's order: with six links,
        // most likely some before the file and some after it.
        bool six = routes == Routes::FileAmongSixLinks;
        std::string file = inBank ? "bank/shared.xml"
                           : six  ? "a-shared/question.xml"
                                  : "shared/question.xml";
        WriteBytes(root / file, TextQuestion("S"));
        for (int link = 1; link <= (six ? 6 : 2); ++link) {
            fs::path by = root / ("by-link-" + std::to_string(link));
            if (routes == Routes::LinksToItsFolder) {
                // A relative link is resolved from the folder it lies in. This one lies in the
                // root and needs only "shared"; the file links below lie one folder deeper, hence
                // their "../".
                ASSERT_TRUE(MakeFolderLink("shared", by));
            } else {
                fs::create_directories(by);
                ASSERT_TRUE(MakeFileLink("../" + file, by / "question.xml"));
            }
        }
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder first;
        make(first.path(), c.routes);
        std::vector<Event> one = Walk(first.path(), {});
        auto tree = Snapshot(first.path());
        const char* file = c.routes == Routes::LinksToAFileOfNoQuestionFolder ? "bank/shared.xml"
                           : c.routes == Routes::FileAmongSixLinks ? "a-shared/question.xml"
                                                                   : "shared/question.xml";
        EXPECT_EQ(ReadBytes(first.path() / file), ConvertedQuestion("S"));
        int rewrites = 0;
        for (const Event& e : one) {
            // "a-shared/question.xml" contains the first text too, so one search serves both
            // names. For the file in "bank" only the links' paths match, and the paths of q0 to
            // q11 match neither.
            if (e.path.find(PathTextOf("shared/question.xml")) != PathText::npos ||
                e.path.find(PathTextOf("by-link-")) != PathText::npos) {
                // Adds 1 for a rewritten route and 0 for any other outcome. The sum must be 1
                // whatever the number of routes, or the yardstick itself would be wrong.
                rewrites += e.outcome == QuestionOutcome::Rewritten;
            }
        }
        EXPECT_EQ(rewrites, 1) << "of the routes";
        for (unsigned workers : {2u, 4u, 8u}) {
            WalkOptions options;
            options.workers = workers;
            for (int repeat = 0; repeat < kRepeats; ++repeat) {
                SCOPED_TRACE(std::to_string(workers) + " workers, run " + std::to_string(repeat));
                // A new tree for each run: once the file is converted no route rewrites it again,
                // and there would be nothing left to race for.
                TempFolder again;
                make(again.path(), c.routes);
                ExpectSameEvents(Walk(again.path(), options),
                                 Moved(one, first.path(), again.path()));
                EXPECT_EQ(Snapshot(again.path()), tree);
            }
        }
    }
}

// The ASSERT makes a failed removal show up as such, and not only as an odd difference in the next
// snapshot.
void RemoveTree(const fs::path& root) { ASSERT_EQ(HostShell("rm -rf " + HostPath(root)), 0); }

TEST(ParallelRunTest, EveryJobCountGivesTheTreeTheReportAndTheStatusOfOne) {
    TempFolder scratch;
    fs::path pristine = scratch.path() / "pristine";
    MakeHardCourse(pristine);
    // The same path for every run, so that the reports can be compared whole.
    fs::path work = scratch.path() / "work";
    CopyTree(pristine, work);
    CommandRun one = QuestionConvert({"-j", "1", work.string()});
    // The course must hold files that fail. Status 1 and the message show that the comparisons
    // below cover the error report as well as the conversions.
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.err.find("not valid UTF-8"), std::string::npos) << one.err;
    auto tree = Snapshot(work);
    // The empty string stands for a run without a job option, which puts the program's own default
    // to the same test.
    for (const char* jobs : {"2", "4", "7", "16", ""}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // The last run converted the tree in place; without a new copy this run would find its
        // work done and report something else.
        RemoveTree(work);
        CopyTree(pristine, work);
        // Here the option is spelled out and follows the folder, while the first run had "-j"
        // before it, so both spellings and both orders are used.
        CommandRun run = *jobs != '\0' ? QuestionConvert({work.string(), "--jobs", jobs})
                                       : QuestionConvert({work.string()});
        EXPECT_EQ(run.exitCode, one.exitCode);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(run.err, one.err);
        EXPECT_EQ(Snapshot(work), tree);
    }
}

// --diff writes nothing, and shows the same diffs, whole and in the same
// order, for every job count.
TEST(ParallelRunTest, EveryJobCountGivesTheDiffsOfOne) {
    TempFolder scratch;
    fs::path work = scratch.path() / "work";
    MakeHardCourse(work);
    auto tree = Snapshot(work);
    CommandRun one = QuestionConvert({"--diff", "-j", "1", work.string()});
    EXPECT_EQ(one.exitCode, 1);
    // These checks keep the comparison from passing on empty output: there is at least one diff,
    // and it adds a converted subtype line.
    EXPECT_NE(one.out.find("\n+++ "), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("\n+\t<Subtype>GRAPHIC_QST</Subtype>"), std::string::npos);
    EXPECT_EQ(one.out.find('\x1B'), std::string::npos) << "coloured, though not on a terminal";
    for (const char* jobs : {"3", "16"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        CommandRun run = QuestionConvert({"--diff", work.string(), "--jobs", jobs});
        EXPECT_EQ(run.exitCode, one.exitCode);
        EXPECT_EQ(run.out, one.out);
        EXPECT_EQ(run.err, one.err);
    }
    // The snapshot dates from before the first run, so this one check covers all three, and they
    // can share a tree without copying it anew.
    EXPECT_EQ(Snapshot(work), tree);
}

// --pictures and its --json give the same lists, reasons and status for
// every job count, and write nothing.
TEST(ParallelRunTest, EveryJobCountGivesThePicturesOfOne) {
    TempFolder scratch;
    fs::path work = scratch.path() / "work";
    MakeHardCourse(work);
    // Placed inside the hard course, so that one run meets both the missing and unusable pictures
    // and the files that cannot be read as questions.
    MakePictureCourse(work / "pictures");
    auto tree = Snapshot(work);
    // The first element names its type so that the loop can deduce the list's; the second can then
    // be plain braces.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--pictures"}, {"--pictures", "--json"}}) {
        SCOPED_TRACE(options.back());
        auto run = [&](const char* jobs) {
            // A copy, so that one run's job count does not stay in the options of the next.
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-j", jobs, work.string()});
            return QuestionConvert(args);
        };
        CommandRun one = run("1");
        EXPECT_EQ(one.exitCode, 1);
        // The picture course has a question Q1 without its picture, so q1.jpg must be listed in
        // the plain form and in JSON alike.
        EXPECT_NE(one.out.find("q1.jpg"), std::string::npos) << one.out;
        for (const char* jobs : {"3", "16"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            CommandRun other = run(jobs);
            EXPECT_EQ(other.exitCode, one.exitCode);
            EXPECT_EQ(other.out, one.out);
            EXPECT_EQ(other.err, one.err);
        }
    }
    // Covers all six runs: two sets of options, each with three job counts.
    EXPECT_EQ(Snapshot(work), tree);
}

}  // namespace
