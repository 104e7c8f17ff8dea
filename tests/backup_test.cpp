#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#endif

#include <thread>
#include <tuple>

#include "convert/files/backup_folder.h"
#include "convert/files/question_file.h"
#include "converter_run.h"
#include "seam_file_system.h"
#include "test_tree.h"
#include "tools/backup_check.h"
#include "walk_events.h"
#include "walk_outcomes.h"

namespace {

// What lies below `root`, as paths relative to it with '/' between names.
std::set<std::string> Below(const fs::path& root) {
    std::set<std::string> names;
    // A folder that was never made gives the same empty set as an empty one; tests that must tell
    // them apart check fs::exists or compare the parent's tree.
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
    // The leading byte order mark shows whether a backup holds the exact bytes read or only the
    // decoded text.
    WriteBytes(course / "u1/q2/question.xml", "\xEF\xBB\xBF" + TextQuestion("B"));
    WriteBytes(course / "q3/question.xml", TextQuestion("C"));
    WriteBytes(course / "q4/question.xml", ConvertedQuestion("D"));
    // A lone 0xE9 byte at the end is not valid UTF-8, so this file is passed over, which is enough
    // to make a run over the course exit with 1.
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
    // One worker and four must leave the same backups and the same report.
    for (const char* jobs : {"1", "4"}) {
        TempFolder scratch;
        fs::path course = scratch.path() / "course";
        // Neither "kept" nor "deep" exists yet, so the run has to make both levels.
        fs::path backup = scratch.path() / "kept" / "deep";
        WriteCourse(course);
        CommandRun run = QuestionConvert({"-j", jobs, "--backup", Native(backup), Native(course)});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(Text(run.out), "3 rewritten, 1 already converted, 1 passed over\n");
        // The exact set also proves that q4 and q5 get no backup, not even an empty folder, and
        // that no temporary file stays behind.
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
        // Only q3 was edited back. The three already converted are q4 and the two files below u1
        // from the first run, whose backups must not be overwritten with converted text.
        CommandRun again = QuestionConvert({"--backup", Native(backup), Native(course)});
        EXPECT_EQ(Text(again.out), "1 rewritten, 3 already converted, 1 passed over\n");
        EXPECT_EQ(ReadBytes(backup / "q3/question.xml"), TextQuestion("E"));
        EXPECT_EQ(ReadBytes(backup / "u1/q1/question.xml"), TextQuestion("A"));
        // Four folders (q3, u1, u1/q1, u1/q2) and three files: the second run replaced q3's backup
        // and added no name.
        EXPECT_EQ(Below(backup).size(), 7u);
    }
}

TEST(BackupTest, KeepsSeveralFoldersApartByTheirNames) {
    TempFolder scratch;
    fs::path backup = scratch.path() / "kept";
    WriteBytes(scratch.path() / "one/course/q1/question.xml", TextQuestion("A"));
    WriteBytes(scratch.path() / "two/q1/question.xml", TextQuestion("B"));
    // With more than one FOLDER, each gets a subfolder of the backup named after it. The first
    // ends in "/." to check that its name is still taken as "course".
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
    // The clash is found before anything is written, so the backup folder is not even created.
    EXPECT_FALSE(fs::exists(scratch.path() / "other"));
    EXPECT_EQ(ReadBytes(scratch.path() / "three/course/q1/question.xml"), TextQuestion("C"));
}

// DIR and a FOLDER may share no folder, whichever lies inside the other and
// by whatever route: a backup could land in a folder walked, over a FOLDER's
// own question file, or be walked itself.
TEST(BackupTest, RefusesABackupFolderAndAFolderWalkedThatLieInsideEachOther) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    WriteCourse(course);
    WriteBytes(scratch.path() / "s/A/B/question.xml", TextQuestion("S"));
    WriteBytes(scratch.path() / "b/A/B/question.xml", TextQuestion("OWN"));
    ASSERT_TRUE(MakeFolderLink(course, scratch.path() / "link"));
    fs::create_directories(scratch.path() / "elsewhere");
    struct Case {
        fs::path dir;
        std::vector<fs::path> folders;
    };
    const Case kCases[] = {
        {course, {course}},
        {course / "u1", {course}},
        {course / "new/deeper", {course}},
        {scratch.path() / "link/new", {course}},
        {scratch.path() / "elsewhere/../course/new", {course}},
        {scratch.path() / "elsewhere/made/../../course/new", {course}},
        // The FOLDER inside DIR.
        {scratch.path(), {course}},
        {scratch.path() / "link/..", {course}},
        {course / "u1/q1/..", {course / "u1/q1"}},
        {scratch.path() / "b", {scratch.path() / "s/A", scratch.path() / "b/A/B"}},
    };
    std::set<std::string> before = Below(scratch.path());
    for (const Case& c : kCases) {
        for (const char* mode : {"--jobs=2", "--dry-run"}) {
            std::vector<std::string> args = {mode, "--backup", Native(c.dir)};
            for (const fs::path& folder : c.folders) args.push_back(Native(folder));
            CommandRun run = QuestionConvert(args);
            EXPECT_EQ(run.exitCode, 2) << c.dir;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find("the folder walked"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(Below(scratch.path()), before);
    EXPECT_EQ(ReadBytes(course / "u1/q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(scratch.path() / "b/A/B/question.xml"), TextQuestion("OWN"));
    // Beside the course, through the same link and "..", it is no fault.
    CommandRun beside =
        QuestionConvert({"--backup", Native(scratch.path() / "link/../kept"), Native(course)});
    EXPECT_EQ(beside.exitCode, 1) << beside.err;
    EXPECT_EQ(ReadBytes(scratch.path() / "kept/u1/q1/question.xml"), TextQuestion("A"));
}

// Each of `originals`, a question file's path below `course` and its text,
// is as it was, or converted with its text at the same path below `backup`.
void ExpectEachOriginalKept(const fs::path& course, const fs::path& backup,
                            const std::map<std::string, std::string>& originals) {
    for (const auto& [path, original] : originals) {
        std::string now = ReadBytes(course / path);
        if (now == original) continue;
        EXPECT_NE(now.find("GRAPHIC_QST"), std::string::npos) << path;
        EXPECT_EQ(ReadBytes(backup / path), original) << path;
    }
}

// Whether any question file below `root` has been converted.
bool HoldsAConvertedFile(const fs::path& root) {
    for (const fs::path& entry : EntriesBelow(root)) {
        if (entry.filename() == "question.xml" &&
            ReadBytes(entry).find("GRAPHIC_QST") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// However a link in the course leads into DIR, the walk keeps out: the
// backups there, an earlier run's the only copies of their originals, are
// never converted, and none is backed up again below the link's name.
TEST(BackupTest, NeverEntersTheBackupFolderByALink) {
    struct Case {
        const char* target;   // of the link course/zz
        const char* keptOut;  // the folder named as not entered
        bool allRewritten;
    };
    const Case kCases[] = {
        {"../kept", "zz", true},
        {"../kept/u1", "zz", true},   // a folder this run's backups go into too
        {"../kept/old", "zz", true},  // one only an earlier run's are in
        // The folder that holds DIR: DIR lies in what the walk converts,
        // and a backup stored after that would too.
        {"..", "zz/kept", false},
    };
    for (const Case& c : kCases) {
        for (const char* mode : {"-j1", "-j4", "--dry-run"}) {
            TempFolder scratch;
            fs::path course = scratch.path() / "course";
            fs::path backup = scratch.path() / "kept";
            const std::map<std::string, std::string> kOriginals = {
                {"u1/q1/question.xml", TextQuestion("A")}, {"q3/question.xml", TextQuestion("C")}};
            for (const auto& [path, text] : kOriginals) WriteBytes(course / path, text);
            WriteBytes(backup / "u1/q2/question.xml", TextQuestion("B"));
            WriteBytes(backup / "old/q4/question.xml", TextQuestion("D"));
            ASSERT_TRUE(MakeFolderLink(c.target, course / "zz"));
            CommandRun run = QuestionConvert({mode, "--backup", Native(backup), Native(course)});
            std::string shown = c.target + std::string(" ") + mode;
            EXPECT_NE(Text(run.err).find(Native(course / c.keptOut) +
                                         ": lies in the --backup folder: not entered\n"),
                      std::string::npos)
                << shown << "\n"
                << run.err;
            if (mode == std::string("--dry-run")) {
                EXPECT_NE(run.out.find("2 would be rewritten, 0 already converted, 0 passed over"),
                          std::string::npos)
                    << shown << "\n"
                    << run.out;
            } else if (c.allRewritten) {
                EXPECT_EQ(run.exitCode, 0) << shown << "\n" << run.err;
                EXPECT_EQ(Text(run.out), "2 rewritten, 0 already converted, 0 passed over\n");
            }
            ExpectEachOriginalKept(course, backup, kOriginals);
            EXPECT_FALSE(HoldsAConvertedFile(backup)) << shown;
            EXPECT_EQ(ReadBytes(backup / "u1/q2/question.xml"), TextQuestion("B"));
            EXPECT_EQ(ReadBytes(backup / "old/q4/question.xml"), TextQuestion("D"));
            EXPECT_FALSE(fs::exists(backup / "zz")) << shown;
        }
    }
}

#ifndef _WIN32
// A link to a question file among the backups leads to a backup, which is
// never converted. (Wine follows no link out of the folder chosen at all.)
TEST(BackupTest, LeavesAQuestionFileReachedByALinkIntoTheBackupFolder) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path backup = scratch.path() / "kept";
    WriteBytes(course / "q1/question.xml", TextQuestion("A"));
    WriteBytes(backup / "old/q9/question.xml", TextQuestion("D"));
    fs::create_directories(course / "q2");
    fs::create_symlink("../../kept/old/q9/question.xml", course / "q2/question.xml");
    CommandRun run = QuestionConvert({"--backup", Native(backup), Native(course)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(Text(run.err),
              Native(course / "q2/question.xml") + ": lies in the --backup folder\n");
    EXPECT_EQ(ReadBytes(backup / "old/q9/question.xml"), TextQuestion("D"));
    EXPECT_EQ(ReadBytes(backup / "q1/question.xml"), TextQuestion("A"));
    EXPECT_FALSE(fs::exists(backup / "q2"));
}
#endif

TEST(BackupTest, ADryRunOrCheckMakesNothing) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    WriteCourse(course);
    // Taken from the scratch folder rather than the course, so that creating "kept" alone would
    // fail the test.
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

#ifndef _WIN32
// A bind mount joins DIR and the course where no path shows it: the walk
// keeps out of DIR, and no backup is stored in a folder the walk converts.
TEST(BackupTest, KeepsTheBackupsAndTheCourseApartAcrossABindMount) {
    if (getuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    struct Case {
        const char* mountPoint;  // where course/u1 is mounted again
        const char* dir;
    };
    const Case kCases[] = {
        {"m", "m/bk"},        // DIR inside the course, by the mount
        {"kept/u1", "kept"},  // a folder of DIR's is one of the course's
    };
    for (const Case& c : kCases) {
        for (const char* jobs : {"1", "4"}) {
            TempFolder scratch;
            fs::path course = scratch.path() / "course";
            const std::map<std::string, std::string> kOriginals = {
                {"u1/q1/question.xml", TextQuestion("A")},
                {"u1/q2/question.xml", TextQuestion("B")},
                {"q3/question.xml", TextQuestion("C")}};
            for (const auto& [path, text] : kOriginals) WriteBytes(course / path, text);
            fs::path mountPoint = scratch.path() / c.mountPoint;
            fs::create_directories(mountPoint);
            if (HostShell("mount --bind " + HostPath(course / "u1") + " " + HostPath(mountPoint)) !=
                0) {
                GTEST_SKIP() << "no bind mount here";
            }
            struct Unmount {
                std::string point;
                ~Unmount() { HostShell("umount " + point); }
            } unmount{HostPath(mountPoint)};
            fs::path backup = scratch.path() / c.dir;
            CommandRun run = QuestionConvert(
                {"-j", jobs, "--backup", Native(backup), Native(course)}, "timeout 60");
            EXPECT_NE(run.exitCode, 124) << "never ended";
            ExpectEachOriginalKept(course, backup, kOriginals);
            EXPECT_FALSE(HoldsAConvertedFile(backup)) << c.dir;
            for (const auto& [path, text] : kOriginals) {
                EXPECT_TRUE(fs::exists(course / path)) << path;
            }
        }
    }
}
#endif

// Another user may put a link into the course where DIR was still to be
// made, or in DIR's place once it is checked: DIR is opened once, what was
// opened is checked, and every backup goes through it, so that none lands
// in the course.
TEST(BackupTest, ALinkPutInTheBackupFolderPlaceLeadsNoBackupIntoTheCourse) {
    // Opening DIR by its path the second time runs `onSecondOpen` first.
    class LinkingFileSystem : public SeamFileSystem {
      public:
        PathText watched;
        std::function<void()> onSecondOpen;
        bool OpenFolder(const PathText& path, FolderHandle& folder) override {
            if (path == watched && ++opens_ == 2) onSecondOpen();
            return SeamFileSystem::OpenFolder(path, folder);
        }

      private:
        int opens_ = 0;
    };
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path backup = scratch.path() / "kept";
    WriteBytes(course / "u1/q1/question.xml", TextQuestion("A"));
    WriteBytes(course / "q3/question.xml", TextQuestion("C"));
    const std::vector<PathText> kFolders = {PathTextOf(course)};

    // Where it was still to be made, once checked.
    LinkingFileSystem linking;
    linking.watched = PathTextOf(backup);
    linking.onSecondOpen = [&] { ASSERT_TRUE(MakeFolderLink(course / "u1", backup)); };
    std::unique_ptr<BackupFolder> refused;
    std::string why = PrepareBackupFolder(linking, PathTextOf(backup), kFolders, true, refused);
    EXPECT_EQ(why, "lies inside the folder walked (" + PathForReport(kFolders[0]) + ")");
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Below(course / "u1"), (std::set<std::string>{"q1", "q1/question.xml"}));
    // Wine removes no link: the system beneath does.
    ASSERT_EQ(HostShell("rm " + HostPath(backup)), 0);

    // In its place, once it is open: the backups go where it went, unless it
    // is held in place (Windows).
    SeamFileSystem seam;
    std::unique_ptr<BackupFolder> kept;
    ASSERT_EQ(PrepareBackupFolder(seam, PathTextOf(backup), kFolders, true, kept), "");
    fs::path moved = scratch.path() / "moved";
    bool swapped = false;
    seam.before = [&](Step) {
        std::error_code error;
        if (!std::exchange(swapped, true)) {
            fs::rename(backup, moved, error);
            if (!error) {
                EXPECT_TRUE(MakeFolderLink(course / "u1", backup));
            }
        }
        return false;
    };
    kept->WalkBelow(PathText());
    WalkOptions options;
    options.backup = kept.get();
    int rewritten = 0;
    for (const Event& event : Walk(course, options, seam)) {
        EXPECT_TRUE(event.outcome == QuestionOutcome::Absent ||
                    event.outcome == QuestionOutcome::Rewritten)
            << event;
        rewritten += event.outcome == QuestionOutcome::Rewritten;
    }
    EXPECT_EQ(rewritten, 2);
    kept.reset();
    fs::path where = fs::exists(moved) ? moved : backup;
    EXPECT_EQ(ReadBytes(where / "u1/q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(ReadBytes(where / "q3/question.xml"), TextQuestion("C"));
    EXPECT_EQ(Below(course / "u1"), (std::set<std::string>{"q1", "q1/question.xml"}));
}

// The walk of `course` in process, each file's original kept in `kept`, as
// the converter sets it up.
Outcomes ConvertKeeping(const fs::path& course, const fs::path& kept, FileSystem& files,
                        unsigned workers = 1) {
    fs::create_directories(kept);
    FolderHandle root, walked;
    EXPECT_TRUE(files.OpenFolder(PathTextOf(kept), root));
    BackupFolder backup(files, root);
    EXPECT_TRUE(files.OpenFolder(PathTextOf(course), walked));
    backup.AddWalked(walked.identity);
    backup.WalkBelow(PathText());
    files.CloseFolder(walked);
    WalkOptions options;
    options.workers = workers;
    options.backup = &backup;
    Outcomes outcomes;
    ConvertSubfolders(files, PathTextOf(course), outcomes, options);
    return outcomes;
}

// A backup stands only for a file replaced; one taken back puts back what
// an earlier run kept at that path, and a copy that fails leaves no trace.
TEST(BackupTest, AFileNotReplacedLeavesTheBackupBeforeItAsItWas) {
    struct Case {
        const char* name;
        Step failing;
        QuestionOutcome outcome;
    };
    const Case kCases[] = {
        {"the replacement fails", Step::Replace, QuestionOutcome::ReplaceFailed},
        {"the copy fails", Step::StoreCopy, QuestionOutcome::BackupFailed},
        {"the backup's folder cannot be made", Step::OpenOrMakeFolder,
         QuestionOutcome::BackupFailed},
    };
    for (const Case& c : kCases) {
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", with an earlier backup" : ""));
            TempFolder scratch;
            fs::path course = scratch.path() / "course";
            fs::path kept = scratch.path() / "kept";
            // Converted by an earlier run, which kept version 1, and edited back since.
            WriteBytes(course / "q1/question.xml", TextQuestion("B"));
            if (earlier) WriteBytes(kept / "q1/question.xml", TextQuestion("A"));
            SeamFileSystem seam;
            seam.before = [&](Step step) { return step == c.failing; };
            EXPECT_EQ(ConvertKeeping(course, kept, seam).Of(course / "q1/question.xml"), c.outcome);
            EXPECT_EQ(ReadBytes(course / "q1/question.xml"), TextQuestion("B"));
            EXPECT_EQ(Below(course), (std::set<std::string>{"q1", "q1/question.xml"}));
            if (earlier) {
                EXPECT_EQ(ReadBytes(kept / "q1/question.xml"), TextQuestion("A"));
                EXPECT_EQ(Below(kept), (std::set<std::string>{"q1", "q1/question.xml"}));
            } else if (c.failing != Step::OpenOrMakeFolder) {
                EXPECT_EQ(Below(kept), std::set<std::string>{"q1"});
            }
        }
    }
}

#ifndef _WIN32
// As a user meets it: another program holds the file (flock -x) while a
// second run with the same backup folder tries it.
TEST(BackupTest, AFileHeldByAnotherProgramKeepsTheEarlierRunsBackup) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    fs::path file = course / "q1/question.xml";
    WriteBytes(file, TextQuestion("A"));
    ASSERT_EQ(QuestionConvert({"--backup", Native(kept), Native(course)}).exitCode, 0);
    WriteBytes(file, TextQuestion("B"));
    int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    CommandRun run = QuestionConvert({"--backup", Native(kept), Native(course)});
    close(held);
    EXPECT_EQ(Text(run.err), Native(file) + ": held by another program\n");
    EXPECT_EQ(ReadBytes(kept / "q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(Below(kept), (std::set<std::string>{"q1", "q1/question.xml"}));
}

// Two runs with one backup folder: the second reads the file before the
// first replaces it, and stores its copy after the first has kept its
// backup; the second is refused as "changed", and what it takes back puts
// the first run's backup back. (Windows keeps others from replacing the
// version read until its replacement, so no such race comes about there.)
TEST(BackupTest, ARunThatLosesTheRaceLeavesTheWinnersBackup) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    fs::path file = course / "q1/question.xml";
    WriteBytes(file, TextQuestion("A"));
    SeamFileSystem late;
    Outcomes first;
    Once(late, Step::CreateTemporary, [&] {
        NativeFileSystem files;
        first = ConvertKeeping(course, kept, files);
    });
    Outcomes second = ConvertKeeping(course, kept, late);
    EXPECT_EQ(first.Of(file), QuestionOutcome::Rewritten);
    EXPECT_EQ(second.Of(file), QuestionOutcome::Changed);
    EXPECT_EQ(ReadBytes(file), ConvertedQuestion("A"));
    EXPECT_EQ(ReadBytes(kept / "q1/question.xml"), TextQuestion("A"));
    EXPECT_EQ(Below(kept), (std::set<std::string>{"q1", "q1/question.xml"}));
}
#endif

// Several runs at once on one course with one backup folder: whichever
// rewrites a file, its original is at its backup path.
TEST(BackupTest, RunsSharingABackupFolderKeepEveryOriginal) {
#ifdef _WIN32
    constexpr int kFiles = 150;  // Wine starts a process slowly, and runs it so
#else
    constexpr int kFiles = 1500;
#endif
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "q" + std::to_string(i);
        WriteBytes(course / ("u" + std::to_string(i % 10)) / name / "question.xml",
                   TextQuestion(name));
    }
    std::vector<std::thread> runs;
    for (const char* jobs : {"1", "4", "4"}) {
        runs.emplace_back([&, jobs] {
            QuestionConvert({"-q", "-j", jobs, "--backup", Native(kept), Native(course)});
        });
    }
    for (std::thread& run : runs) run.join();
    std::set<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "q" + std::to_string(i);
        fs::path relative = fs::path("u" + std::to_string(i % 10)) / name / "question.xml";
        SCOPED_TRACE(relative.generic_string());
        // A file no run could get to is left for the next; none is lost.
        if (ReadBytes(course / relative) == TextQuestion(name)) continue;
        EXPECT_EQ(ReadBytes(course / relative), ConvertedQuestion(name));
        ASSERT_EQ(ReadBytes(kept / relative), TextQuestion(name));
        expected.insert(relative.generic_string());
        expected.insert(relative.parent_path().generic_string());
        expected.insert(relative.parent_path().parent_path().generic_string());
    }
    std::set<std::string> files;
    for (const std::string& entry : Below(kept)) {
        if (entry.find("question.xml") != std::string::npos) files.insert(entry);
    }
    for (const std::string& entry : files) EXPECT_TRUE(expected.count(entry)) << entry;
}

#ifndef _WIN32
// Every field of a file or folder that a restore is to give back; the
// access time is the run's, as any reader's, and the change time nobody's.
struct Facts {
    bool isFolder;
    uid_t owner;
    gid_t group;
    mode_t mode;  // with the special bits
    int64_t modified;
    std::string bytes;                              // a file's
    std::map<std::string, std::string> attributes;  // access lists included
    bool operator==(const Facts& other) const {
        return isFolder == other.isFolder && owner == other.owner && group == other.group &&
               mode == other.mode && modified == other.modified && bytes == other.bytes &&
               attributes == other.attributes;
    }
};

std::ostream& operator<<(std::ostream& out, const Facts& facts) {
    out << (facts.isFolder ? "folder " : "file ") << facts.owner << ":" << facts.group << " "
        << std::oct << facts.mode << std::dec << " " << facts.modified << " " << facts.bytes.size()
        << " bytes;";
    for (const auto& [name, value] : facts.attributes) out << " " << name << "=" << value.size();
    return out;
}

Facts FactsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    Facts facts{S_ISDIR(info.st_mode),
                info.st_uid,
                info.st_gid,
                info.st_mode & 07777,
                static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                S_ISDIR(info.st_mode) ? std::string() : ReadBytes(path),
                {}};
    char names[4096];
    ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        facts.attributes[names + at] = std::string(value, size > 0 ? size : 0);
    }
    return facts;
}

// The facts of `root` and of everything below it, by path.
std::map<std::string, Facts> TreeFacts(const fs::path& root) {
    std::map<std::string, Facts> tree{{".", FactsOf(root)}};
    for (const fs::path& entry : EntriesBelow(root)) {
        tree[entry.lexically_relative(root).generic_string()] = FactsOf(entry);
    }
    return tree;
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Root converting another user's course: the help's restore gives back
// every file and folder exactly, owners, modes with their special bits,
// access lists, extended attributes and times included.
TEST(BackupTest, TheRestoreGivesBackEveryFieldOfEveryFileAndFolder) {
    if (getuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    WriteBytes(course / "u1/q1/question.xml", TextQuestion("A"));
    WriteBytes(course / "u2/q2/question.xml", TextQuestion("B"));
    WriteBytes(course / "u2/q3/question.xml", TextQuestion("C"));
    WriteBytes(course / "u2/q4/question.xml", ConvertedQuestion("D"));
    const std::string c = "'" + course.string() + "'";
    Shell("chown -R 1234:1234 " + c + " && chgrp -R 1235 " + c + "/u2");
    Shell("chmod 0750 " + c + " && chmod 0700 " + c + "/u1 && chmod 2770 " + c + "/u2");
    Shell("chmod 4755 " + c + "/u1/q1/question.xml && chmod 2640 " + c + "/u2/q2/question.xml");
    Shell("setfacl -m user:1235:rw " + c + "/u2/q3/question.xml");
    Shell("setfacl -d -m user:1235:rwx " + c + "/u2/q3");
    Shell("setfattr -n user.note -v kept " + c + "/u2/q2/question.xml");
    Shell("find " + c + " -depth -exec touch -h -d '2001-02-03 04:05:06.123456789' {} +");
    std::map<std::string, Facts> before = TreeFacts(course);

    CommandRun run = QuestionConvert({"--backup", Native(kept), Native(course)});
    EXPECT_EQ(Text(run.out), "3 rewritten, 1 already converted, 0 passed over\n") << run.err;
    EXPECT_EQ(ReadBytes(course / "u2/q2/question.xml"), ConvertedQuestion("B"));
    Shell("cp -a '" + kept.string() + "/.' " + c + "/");
    std::map<std::string, Facts> after = TreeFacts(course);
    for (const auto& [path, facts] : before) EXPECT_EQ(after[path], facts) << path;
    EXPECT_EQ(after.size(), before.size());
}
#else
// What robocopy's restore takes from each backup: its bytes, attributes and
// times; each folder's attributes too.
TEST(BackupTest, ABackupKeepsTheAttributesAndTimesOfItsFileAndFolder) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    fs::path file = course / "u1/q1/question.xml";
    WriteBytes(file, TextQuestion("A"));
    ASSERT_TRUE(SetFileAttributesW((course / "u1").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    FILETIME past{0x12345678, 0x01C00000};  // 1998
    {
        HANDLE handle =
            CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &past));
        CloseHandle(handle);
    }
    CommandRun run = QuestionConvert({"--backup", Native(kept), Native(course)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    fs::path backup = kept / "u1/q1/question.xml";
    EXPECT_EQ(ReadBytes(backup), TextQuestion("A"));
    EXPECT_NE(GetFileAttributesW(backup.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_NE(GetFileAttributesW((kept / "u1").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(GetFileAttributesW((kept / "u1/q1").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    WIN32_FILE_ATTRIBUTE_DATA facts;
    ASSERT_TRUE(GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &facts));
    EXPECT_EQ(facts.ftLastWriteTime.dwHighDateTime, past.dwHighDateTime);
    EXPECT_EQ(facts.ftLastWriteTime.dwLowDateTime / 10000000, past.dwLowDateTime / 10000000);
}
#endif

// A backup folder whose file system takes two names that differ in case for
// one, as FAT, exFAT and Windows do: a name is opened as the spelling first
// made in its folder.
class FoldingFileSystem : public SeamFileSystem {
  public:
    bool OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                          const FolderHandle& like, FolderHandle& folder, bool& made) override {
        PathText folded = name;
        for (auto& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<PathText::value_type>(c - 'A' + 'a');
        }
        PathText spelled = name;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto key = std::make_tuple(parent.identity.volume, parent.identity.index,
                                       parent.identity.indexHigh, folded);
            spelled = spellings_.emplace(key, name).first->second;
        }
        return SeamFileSystem::OpenOrMakeFolder(parent, spelled, like, folder, made);
    }

  private:
    std::mutex mutex_;
    std::map<std::tuple<uint64_t, uint64_t, uint64_t, PathText>, PathText> spellings_;
};

TEST(BackupTest, TwoFilesNeverShareOneBackup) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        TempFolder scratch;
        fs::path course = scratch.path() / "course";
        fs::path kept = scratch.path() / "kept";
        WriteBytes(course / "u/Q1/question.xml", TextQuestion("A"));
        // Wine would take the name for the other's: the system beneath moves it in.
        WriteBytes(course / "u/lower/question.xml", TextQuestion("B"));
        ASSERT_EQ(HostShell("cd " + HostPath(course / "u") + " && mv lower q1"), 0);
        WriteBytes(course / "u/q2/question.xml", TextQuestion("C"));
        FoldingFileSystem folding;
        Outcomes outcomes = ConvertKeeping(course, kept, folding, workers);
        QuestionOutcome upper = outcomes.Of(course / "u/Q1/question.xml");
        QuestionOutcome lower = outcomes.Of(course / "u/q1/question.xml");
        ASSERT_TRUE(upper == QuestionOutcome::BackupPathTaken ||
                    lower == QuestionOutcome::BackupPathTaken);
        bool upperKept = upper == QuestionOutcome::Rewritten;
        EXPECT_EQ(upperKept ? lower : upper, QuestionOutcome::BackupPathTaken);
        EXPECT_EQ(ReadBytes(course / (upperKept ? "u/q1" : "u/Q1") / "question.xml"),
                  TextQuestion(upperKept ? "B" : "A"));
        // In the folder as the one kept spelled it.
        EXPECT_EQ(ReadBytes(kept / "u" / (upperKept ? "Q1" : "q1") / "question.xml"),
                  TextQuestion(upperKept ? "A" : "B"));
        EXPECT_EQ(outcomes.Of(course / "u/q2/question.xml"), QuestionOutcome::Rewritten);
        EXPECT_EQ(ReadBytes(kept / "u/q2/question.xml"), TextQuestion("C"));
    }
#ifdef _WIN32
    // Windows takes the two names for one, as the converter meets it.
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    WriteBytes(course / "u/Q1/question.xml", TextQuestion("A"));
    WriteBytes(course / "u/lower/question.xml", TextQuestion("B"));
    ASSERT_EQ(HostShell("cd " + HostPath(course / "u") + " && mv lower q1"), 0);
    CommandRun run =
        QuestionConvert({"-j", "1", "--backup", Native(scratch.path() / "kept"), Native(course)});
    EXPECT_EQ(Text(run.out), "1 rewritten, 0 already converted, 1 passed over\n");
    EXPECT_NE(run.err.find(": its backup's path is another file's"), std::string::npos) << run.err;
#endif
}

// What a run cut short left beside the backups goes with the next run that
// uses them, as in the course: the copies it was writing (named as this
// version and as 1.0.0.1 named them), and a backup it had moved aside,
// which goes back to its name; a live run's stays.
TEST(BackupTest, TheNextRunClearsWhatARunCutShortLeftBesideTheBackups) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    fs::path kept = scratch.path() / "kept";
    for (const char* folder : {"q1", "q2", "q3"}) {
        WriteBytes(course / folder / "question.xml", TextQuestion(folder));
    }
    WriteBytes(kept / "q1/question.xml", TextQuestion("version 1"));
    WriteBytes(kept / "q1/question.xml_temp", "half a copy");
    WriteBytes(kept / "q1/question.xml_temp0123456789abcdef", "half a copy of 1.0.0.1's");
    WriteBytes(kept / "q1/question.xml_tempnot-a-copy", "someone else's");
    WriteBytes(kept / "q2/question.xml_prev", TextQuestion("moved aside"));
    // Every replacement fails: what the backups were before shows.
    SeamFileSystem seam;
    seam.before = [](Step step) { return step == Step::Replace; };
    ConvertKeeping(course, kept, seam);
    EXPECT_EQ(Below(kept),
              (std::set<std::string>{"q1", "q1/question.xml", "q1/question.xml_tempnot-a-copy",
                                     "q2", "q2/question.xml", "q3"}));
    EXPECT_EQ(ReadBytes(kept / "q1/question.xml"), TextQuestion("version 1"));
    EXPECT_EQ(ReadBytes(kept / "q2/question.xml"), TextQuestion("moved aside"));

    // The converter does the same, and keeps the backups it makes.
    WriteBytes(kept / "q3/question.xml_temp", "half a copy");
    CommandRun run = QuestionConvert({"--backup", Native(kept), Native(course)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Below(kept),
              (std::set<std::string>{"q1", "q1/question.xml", "q1/question.xml_tempnot-a-copy",
                                     "q2", "q2/question.xml", "q3", "q3/question.xml"}));
    EXPECT_EQ(ReadBytes(kept / "q3/question.xml"), TextQuestion("q3"));
}

}  // namespace
