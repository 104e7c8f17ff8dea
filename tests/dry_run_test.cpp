// A dry run, a check and a look for pictures write nothing and say what a
// run would do; the progress line shows only on a terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "converter_run.h"
#include "hard_course.h"
#include "test_tree.h"

namespace {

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

TEST(DryRunTest, WritesNothingAndSaysWhatARunWouldDo) {
    TempFolder scratch;
    fs::path tree = scratch.path() / "tree";
    MakeHardCourse(tree);
    CopyTree(tree, scratch.path() / "real");
    auto before = SnapshotWithTimes(tree);
    const std::vector<std::string> kDryRuns[] = {{"--dry-run"},    {"-n"},
                                                 {"--check"},      {"--pictures"},
                                                 {"--json", "-n"}, {"--json", "--pictures"}};
    for (const std::vector<std::string>& options : kDryRuns) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(options.back() + " -j " + jobs);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-j", jobs, tree.string()});
            CommandRun run = QuestionConvert(args);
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
