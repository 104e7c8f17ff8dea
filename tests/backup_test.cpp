#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "convert/files/backup_folder.h"
#include "convert/files/question_file.h"
#include "converter_run.h"
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

// What lies below `root`, as paths relative to it with '/' between names.
std::set<std::string> Below(const fs::path& root) {
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const fs::path& entry : EntriesBelow(root)) {
        names.insert(entry.lexically_relative(root).generic_string());
    }
    return names;
}

// A course of three files to rewrite, at two depths, one already converted
// and one that is passed over.
void WriteCourse(const fs::path& course) {
    WriteBytes(course / "u1/q1/question.xml", TextQuestion("A"));
    WriteBytes(course / "u1/q2/question.xml", "\xEF\xBB\xBF" + TextQuestion("B"));
    WriteBytes(course / "q3/question.xml", TextQuestion("C"));
    WriteBytes(course / "q4/question.xml", ConvertedQuestion("D"));
    WriteBytes(course / "q5/question.xml", "caf\xE9");
}

// A report's text with the line ends of the platform's console taken as LF.
std::string Text(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A path as the converter is given it and reports it.
std::string Native(const fs::path& path) { return fs::path(path).make_preferred().string(); }

TEST(BackupTest, KeepsTheVersionReadOfEachFileRewrittenAndOfNoOther) {
    for (const char* jobs : {"1", "4"}) {
        TempFolder scratch;
        fs::path course = scratch.path() / "course";
        fs::path backup = scratch.path() / "kept" / "deep";
        WriteCourse(course);
        CommandRun run = QuestionConvert({"-j", jobs, "--backup", Native(backup), Native(course)});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(Text(run.out), "3 rewritten, 1 already converted, 1 passed over\n");
        EXPECT_EQ(Below(backup),
                  (std::set<std::string>{"q3", "q3/question.xml", "u1", "u1/q1",
                                         "u1/q1/question.xml", "u1/q2", "u1/q2/question.xml"}))
            << jobs;
        EXPECT_EQ(ReadBytes(backup / "u1/q1/question.xml"), TextQuestion("A"));
        EXPECT_EQ(ReadBytes(backup / "u1/q2/question.xml"), "\xEF\xBB\xBF" + TextQuestion("B"));
        EXPECT_EQ(ReadBytes(backup / "q3/question.xml"), TextQuestion("C"));
        EXPECT_EQ(ReadBytes(course / "q3/question.xml"), ConvertedQuestion("C"));

        // A second run rewrites nothing, so it keeps the first run's backups as they are;
        // a file edited back is kept anew.
        WriteBytes(course / "q3/question.xml", TextQuestion("E"));
        CommandRun again = QuestionConvert({"--backup", Native(backup), Native(course)});
        EXPECT_EQ(Text(again.out), "1 rewritten, 3 already converted, 1 passed over\n");
        EXPECT_EQ(ReadBytes(backup / "q3/question.xml"), TextQuestion("E"));
        EXPECT_EQ(ReadBytes(backup / "u1/q1/question.xml"), TextQuestion("A"));
        EXPECT_EQ(Below(backup).size(), 7u);
    }
}

TEST(BackupTest, KeepsSeveralFoldersApartByTheirNames) {
    TempFolder scratch;
    fs::path backup = scratch.path() / "kept";
    WriteBytes(scratch.path() / "one/course/q1/question.xml", TextQuestion("A"));
    WriteBytes(scratch.path() / "two/q1/question.xml", TextQuestion("B"));
    CommandRun run =
        QuestionConvert({"--backup", Native(backup), Native(scratch.path() / "one/course/."),
                         Native(scratch.path() / "two")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadBytes(backup / "course/q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(backup / "two/q1/question.xml"), TextQuestion("B"));

    // Two FOLDERs of one name would mix their backups.
    WriteBytes(scratch.path() / "three/course/q1/question.xml", TextQuestion("C"));
    CommandRun mixed = QuestionConvert({"--backup", Native(scratch.path() / "other"),
                                        Native(scratch.path() / "one/course"),
                                        Native(scratch.path() / "three/course")});
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_NE(mixed.err.find("two FOLDERs named the same"), std::string::npos) << mixed.err;
    EXPECT_FALSE(fs::exists(scratch.path() / "other"));
    EXPECT_EQ(ReadBytes(scratch.path() / "three/course/q1/question.xml"), TextQuestion("C"));
}

TEST(BackupTest, RefusesABackupFolderInsideTheFolderWalkedByAnyRoute) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    WriteCourse(course);
    ASSERT_TRUE(MakeFolderLink(course, scratch.path() / "link"));
    fs::create_directories(scratch.path() / "elsewhere");
    const fs::path kInside[] = {
        course,
        course / "u1",
        course / "new/deeper",
        scratch.path() / "link/new",
        scratch.path() / "elsewhere/../course/new",
        scratch.path() / "elsewhere/made/../../course/new",
    };
    std::set<std::string> before = Below(scratch.path());
    for (const fs::path& inside : kInside) {
        for (const char* mode : {"--jobs=2", "--dry-run"}) {
            CommandRun run = QuestionConvert({mode, "--backup", Native(inside), Native(course)});
            EXPECT_EQ(run.exitCode, 2) << inside;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find("the folder walked"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(Below(scratch.path()), before);
    EXPECT_EQ(ReadBytes(course / "u1/q1/question.xml"), TextQuestion("A"));
    // Beside the course, through the same link and "..", it is no fault.
    CommandRun beside =
        QuestionConvert({"--backup", Native(scratch.path() / "link/../kept"), Native(course)});
    EXPECT_EQ(beside.exitCode, 1) << beside.err;
    EXPECT_EQ(ReadBytes(scratch.path() / "kept/u1/q1/question.xml"), TextQuestion("A"));
}

TEST(BackupTest, ADryRunOrCheckMakesNothing) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    WriteCourse(course);
    std::set<std::string> before = Below(scratch.path());
    for (const char* mode : {"--dry-run", "--check"}) {
        CommandRun run = QuestionConvert(
            {mode, "--backup", Native(scratch.path() / "kept/deep"), Native(course)});
        EXPECT_EQ(run.exitCode, 1) << mode;
        EXPECT_NE(run.out.find("3 would be rewritten"), std::string::npos) << run.out;
        EXPECT_EQ(Below(scratch.path()), before) << mode;
    }
}

TEST(BackupTest, AFileWhoseBackupCannotBeWrittenIsLeftAsItWas) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path backup = scratch.path() / "kept";
    WriteCourse(course);
    // A file where the backup needs a folder.
    WriteBytes(backup / "u1", "in the way");
    CommandRun run = QuestionConvert({"--backup", Native(backup), Native(course)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Text(run.out), "1 rewritten, 1 already converted, 3 passed over\n");
    for (const char* file : {"u1/q1/question.xml", "u1/q2/question.xml"}) {
        EXPECT_NE(Text(run.err).find(Native(course / file) + ": its backup could not be written\n"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(ReadBytes(course / "u1/q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(course / "u1/q2/question.xml"), "\xEF\xBB\xBF" + TextQuestion("B"));
    EXPECT_EQ(Below(course / "u1"),
              (std::set<std::string>{"q1", "q1/question.xml", "q2", "q2/question.xml"}));
    EXPECT_EQ(ReadBytes(backup / "q3/question.xml"), TextQuestion("C"));
}

#ifndef _WIN32
TEST(BackupTest, ABackupFolderThatCannotBeWrittenLeavesEveryFileAsItWas) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path backup = scratch.path() / "kept";
    WriteCourse(course);
    fs::create_directories(backup);
    // Root may write any folder: the run is made as nobody, who owns the course.
    std::string asNobody;
    if (getuid() == 0) {
        asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_exec);
        ASSERT_EQ(std::system(
                      ("chown -R nobody:nogroup '" + Native(course) + "' '" + Native(backup) + "'")
                          .c_str()),
                  0);
    }
    fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_exec);
    CommandRun run =
        QuestionConvert({"-j", "3", "--backup", Native(backup), Native(course)}, asNobody);
    fs::permissions(backup, fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(Text(run.out), "0 rewritten, 1 already converted, 4 passed over\n");
    // In the order the folders are listed, which the file system chooses.
    std::set<std::string> lines;
    for (size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.insert(run.err.substr(start, end - start));
    }
    const std::string kNoBackup = ": its backup could not be written";
    EXPECT_EQ(lines,
              (std::set<std::string>{Native(course / "u1/q1/question.xml") + kNoBackup,
                                     Native(course / "u1/q2/question.xml") + kNoBackup,
                                     Native(course / "q3/question.xml") + kNoBackup,
                                     Native(course / "q5/question.xml") + ": not valid UTF-8"}));
    EXPECT_EQ(ReadBytes(course / "q3/question.xml"), TextQuestion("C"));
    EXPECT_EQ(Below(backup), std::set<std::string>{});
    EXPECT_EQ(Below(course / "q3"), std::set<std::string>{"question.xml"});
}
#endif

// The walk's own order of the steps, in process: a backup stands only for a
// file replaced, and a copy that fails leaves no trace.
TEST(BackupTest, ABackupIsTakenBackWhenTheFileIsNotReplaced) {
    struct Case {
        Step failing;
        QuestionOutcome outcome;
    };
    const Case kCases[] = {
        {Step::Replace, QuestionOutcome::ReplaceFailed},
        {Step::StoreCopy, QuestionOutcome::BackupFailed},
    };
    for (const Case& c : kCases) {
        TempFolder scratch;
        fs::path course = scratch.path() / "course";
        fs::path kept = scratch.path() / "kept";
        WriteBytes(course / "q1/question.xml", TextQuestion("A"));
        fs::create_directories(kept);
        SeamFileSystem seam;
        seam.before = [&](Step step) { return step == c.failing; };
        FolderHandle root, folder;
        ASSERT_TRUE(seam.OpenFolder(PathTextOf(kept), root));
        BackupFolder backup(seam, root);
        PathText walked = PathTextOf(course);
        ASSERT_TRUE(seam.OpenFolder(walked, folder));
        backup.WalkBelow(walked, folder.identity, PathText());
        seam.CloseFolder(folder);
        ASSERT_TRUE(seam.OpenFolder(PathTextOf(course / "q1"), folder));
        PathText shown = PathTextOf(course / "q1/question.xml");
        const PathText name = PathFromUtf8("question.xml");
        RewriteRequest request(folder, name);
        request.backup = BackupPlace{&backup, &shown};
        QuestionOutcome outcome = RewriteQuestionFile(seam, request).outcome;
        seam.CloseFolder(folder);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ReadBytes(course / "q1/question.xml"), TextQuestion("A"));
        EXPECT_EQ(Below(course), (std::set<std::string>{"q1", "q1/question.xml"}));
        EXPECT_EQ(Below(kept), std::set<std::string>{"q1"});
    }
}

}  // namespace
