// --pictures lists the pictures a course still needs and the names that
// cannot work; --json gives every report as a line a script reads back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter_run.h"
#include "hard_course.h"
#include "picture_course.h"
#include "test_tree.h"

namespace {

// Runs the converter over small courses made in temporary folders and compares its exit status and
// both output streams with text worked out from what was put there. A snapshot of the tree before
// and after a listing or dry run shows that nothing was written. Listing order belongs to the file
// system, so reports about the course are sorted before they are compared, while summaries are
// checked by position. The JSON tests compare flattened lines, a kind followed by key=value pairs,
// that ReadBackJson makes from the output. The interrupt test starts the program through a shell,
// as it needs the process id.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(PicturesTest, ListsEachPictureMissingAndNamesEachThatCannotWork) {
    TempFolder tree;
    PictureCourse course = MakePictureCourse(tree.path());
    const auto kBefore = Snapshot(tree.path());
    CommandRun run = QuestionConvert({"--pictures", tree.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Sorted(LinesOf(run.out)), Sorted(course.missing)) << run.out;
    std::vector<std::string> err = LinesOf(run.err);
    // back() on an empty vector is undefined, so stop here if nothing came. The summary is the
    // last line; once it is popped, the rest must be the reasons.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), course.summary);
    err.pop_back();
    EXPECT_EQ(Sorted(err), Sorted(course.reported)) << run.err;
    EXPECT_EQ(Snapshot(tree.path()), kBefore);

    // In the walk's order: that of the files a dry run names.
    std::string named = QuestionConvert({"-n", tree.path().string()}).out;
    // Offset in the dry run's output of the last file matched; it may stay or grow from one
    // picture to the next, not shrink.
    size_t last = 0;
    for (const std::string& picture : LinesOf(run.out)) {
        // A picture lies beside its question file, so its parent folder leads to the line the dry
        // run prints for that file. The closing ": " ends the match at the end of the path.
        std::string file = fs::path(picture).parent_path().string() + "/question.xml: ";
        size_t at = named.find(file);
        if (at == std::string::npos) continue;  // already converted: not named
        // Not strictly greater: two pictures missing from one folder find the same line. Offsets
        // 0, 0, 60 pass; 60, 0 fail.
        EXPECT_GE(at, last) << picture;
        last = at;
    }

    // Quiet: the list and the reasons, without the summary.
    CommandRun quiet = QuestionConvert({"--pictures", "-q", tree.path().string()});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, run.out);
    // The 1 is the summary's own line end. With 100 bytes of errors and a summary of 30, the first
    // 69 are kept, which still end in the last reason's newline.
    EXPECT_EQ(quiet.err, run.err.substr(0, run.err.size() - course.summary.size() - 1));
}

TEST(PicturesTest, ExitsZeroWhenEveryPictureIsPresentAndUsable) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", ConvertedQuestion("A"));
    WriteBytes(tree.path() / "a/a.jpg", "a picture");
    // Not converted yet, but the picture its conversion would name, b.jpg, is counted too: hence 2
    // named below.
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    WriteBytes(tree.path() / "b/b.jpg", "a picture");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string kAll = "2 pictures named, 2 present, 0 missing, 0 unusable; ";
    const Case kCases[] = {
        {{"--pictures"}, 0, kAll + "0 question files passed over\n"},
        {{"--pictures", "-j", "4"}, 0, kAll + "0 question files passed over\n"},
        // With --check, a file still to convert fails it too.
        {{"--pictures", "--check"}, 1, kAll + "0 question files passed over\n"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = c.args;
        // The folder goes last, after an option's value such as the 4 of -j. It is added to a
        // copy, so c.args.back() still labels the case by its last option.
        args.push_back(tree.path().string());
        CommandRun run = QuestionConvert(args);
        EXPECT_EQ(run.exitCode, c.status) << c.args.back();
        EXPECT_EQ(run.out, "") << c.args.back();
        EXPECT_EQ(run.err, c.err) << c.args.back();
    }
    // A file passed over fails it as it fails --check.
    WriteBytes(tree.path() / "d/question.xml", "no closing line\n");
    // The file passed over adds no picture to the counts, so kAll still holds with three question
    // files in the tree.
    CommandRun passedOver = QuestionConvert({"--pictures", tree.path().string()});
    EXPECT_EQ(passedOver.exitCode, 1);
    EXPECT_EQ(passedOver.err, (tree.path() / "d/question.xml").string() +
                                  ": no line holding </xmlFile> after the first line\n" + kAll +
                                  "1 question file passed over\n");
}

// The course of the JSON tests: a file of each outcome, a folder met again
// and one not listed, and a folder whose name is not UTF-8.
struct JsonCourse {
    // Members are initialised in this order, and root and latin1 are built from the ones before
    // them: keep tree first.
    TempFolder tree;
    std::string root = tree.path().string();
    // A lone E9 byte opens a longer UTF-8 sequence that the next character does not continue, so
    // the path is not valid UTF-8.
    std::string latin1 = root + "/caf\xE9";
    // Put before the converter's command; left empty when the tests do not run as root.
    std::string asNobody;
    JsonCourse() {
        WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
        // The link's target is relative to a, so it leads back to the course's root: the folder
        // met again.
        fs::create_directory_symlink("..", tree.path() / "a/up");
        WriteBytes(tree.path() / "b/question.xml", ConvertedQuestion("B"));
        WriteBytes(tree.path() / "b/b.jpg", "a picture");
        WriteBytes(latin1 + "/question.xml", TextQuestion("Z"));
        WriteBytes(tree.path() / "d/question.xml", "caf\xE9");
        // Behind a folder that cannot be listed, so no expected report mentions this file.
        WriteBytes(tree.path() / "shut/inner/question.xml", TextQuestion("I"));
        fs::create_directories(tree.path() / "empty");
        // Root may list any folder, so the converter runs as nobody, who owns the files.
        if (getuid() == 0) {
            asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
            // Comes after the files are made, so that they change owner too and the real run can
            // rewrite them as nobody.
            std::system(("chown -R nobody:nogroup '" + root + "'").c_str());
        }
        fs::permissions(tree.path(), fs::perms::all);
        fs::permissions(tree.path() / "shut", fs::perms(0311));  // enterable, not listable
    }
    // The body runs before the member tree is destroyed, so shut can be listed again by the time
    // the folder is cleaned up.
    ~JsonCourse() { fs::permissions(tree.path() / "shut", fs::perms::owner_all); }
};

// Each line read back: those about the course in any order (it is the file
// system's), then the rest as they must come.
void ExpectReadBack(const std::string& out, std::vector<std::string> course,
                    const std::vector<std::string>& then) {
    std::vector<std::string> lines = ReadBackJson(out);
    // Guards the iterator arithmetic below, which would run past the end if lines were missing. A
    // failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(lines.size(), course.size() + then.size()) << out;
    std::vector<std::string> first(lines.begin(), lines.begin() + course.size());
    EXPECT_EQ(Sorted(first), Sorted(course)) << out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + course.size(), lines.end()), then);
}

TEST(JsonTest, EveryReportOfARunADryRunAndPicturesReadsBack) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    JsonCourse course;
    const std::string& root = course.root;
    const std::string kFolders =
        "folder path=" + root + "/a/up outcome=met_again|folder path=" + root +
        "/shut outcome=not_listed|question_file path=" + root +
        "/d/question.xml outcome=passed_over reason=not_utf8 message=not valid UTF-8";
    // Cuts a text at its bars, eating its own copy from the front: "x|yy" gives "x", is cut to
    // "yy", and the rest is added after the loop. No path used here may hold a bar.
    auto split = [](std::string text) {
        std::vector<std::string> lines;
        for (size_t bar; (bar = text.find('|')) != std::string::npos; text.erase(0, bar + 1)) {
            lines.push_back(text.substr(0, bar));
        }
        lines.push_back(text);
        return lines;
    };
    const std::string kMissing = root + "/missing";
    const std::string kEmpty = root + "/empty";
    // In the order of the arguments, after the course's own reports. The empty folder also lies
    // below root, but is reported just for being a FOLDER argument. The closing bar lets a summary
    // be appended.
    const std::string kTail = "folder_refused path=" + kMissing +
                              " reason=not_a_folder message=No such file or directory|"
                              "no_question_file path=" +
                              kEmpty + " own_question_file=false|";

    const auto kBefore = Snapshot(course.tree.path());
    CommandRun dry = QuestionConvert({"--json", "-n", root, kMissing, kEmpty}, course.asNobody);
    // The missing folder makes this 2; the runs below, given root alone, end with 1.
    EXPECT_EQ(dry.exitCode, 2);
    EXPECT_EQ(dry.err, "");
    ExpectReadBack(dry.out,
                   split(kFolders + "|question_file path=" + root +
                         "/a/question.xml outcome=would_be_rewritten|question_file path=" + root +
                         "/b/question.xml outcome=already_converted|question_file path=" +
                         course.latin1 + "/question.xml outcome=would_be_rewritten"),
                   split(kTail + "summary rewritten=0 would_be_rewritten=2 already_converted=1 "
                                 "passed_over=1 folders_not_listed=1"));
    // A name that is not UTF-8 goes as its bytes; the others as text.
    EXPECT_NE(dry.out.find("{\"path\":{\"bytes\":\""), std::string::npos);
    // Read back, both forms look alike as path=, so the raw output has to be searched to tell
    // which was used.
    EXPECT_NE(dry.out.find("{\"path\":{\"text\":\"" + root + "/a/question.xml\"}"),
              std::string::npos);

    CommandRun pictures = QuestionConvert({"--json", "--pictures", root}, course.asNobody);
    EXPECT_EQ(pictures.exitCode, 1);
    EXPECT_EQ(pictures.err, "");
    auto missing = [&](const std::string& folder, const char* name) {
        return "picture path=" + folder + "/" + name + " question_file=" + folder +
               "/question.xml name=" + name + " outcome=missing";
    };
    // Three named are a.jpg, b.jpg and z.jpg, of which b.jpg is present. The file passed over and
    // the one inside shut add none.
    ExpectReadBack(
        pictures.out,
        split(kFolders + "|" + missing(root + "/a", "a.jpg") + "|question_file path=" + root +
              "/a/question.xml outcome=would_be_rewritten|question_file path=" + root +
              "/b/question.xml outcome=already_converted|" + missing(course.latin1, "z.jpg") +
              "|question_file path=" + course.latin1 + "/question.xml outcome=would_be_rewritten"),
        split("summary rewritten=0 would_be_rewritten=2 already_converted=1 "
              "passed_over=1 folders_not_listed=1 "
              "pictures={\"missing\":2,\"named\":3,\"present\":1,\"unusable\":0}"));
    // Covers both runs above, so it must stay ahead of the real run, which rewrites two files.
    EXPECT_EQ(Snapshot(course.tree.path()), kBefore);

    CommandRun real = QuestionConvert({"--json", root}, course.asNobody);
    EXPECT_EQ(real.exitCode, 1);
    EXPECT_EQ(real.err, "");
    ExpectReadBack(real.out,
                   split(kFolders + "|question_file path=" + root +
                         "/a/question.xml outcome=rewritten|question_file path=" + root +
                         "/b/question.xml outcome=already_converted|question_file path=" +
                         course.latin1 + "/question.xml outcome=rewritten"),
                   split("summary rewritten=2 would_be_rewritten=0 already_converted=1 "
                         "passed_over=1 folders_not_listed=1"));
    // Shows that the folder was reached by its exact bytes, not merely reported.
    EXPECT_EQ(ReadBytes(course.latin1 + "/question.xml"), ConvertedQuestion("Z"));
}

TEST(JsonTest, AnInterruptIsAReportOfItsOwnBeforeTheSummary) {
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    std::string make = std::string("'" MAKE_COURSE_PATH "' '") + course.string() + "' 12000 7";
    ASSERT_EQ(std::system((make + " >/dev/null").c_str()), 0);
    // It must land in the middle of the run: a few moments to send it at, as
    // machines differ. SIGTERM, for a job started with & in a script ignores SIGINT.
    bool landedMidway = false;
    for (const char* delay : {"0.1", "0.2", "0.05", "0.4", "0.8"}) {
        // The shell ends with the status that wait gives for the converter, so system() hands that
        // on. Being a dry run, it leaves the course as it was for the next delay.
        std::string command = "'" QUESTION_CONVERT_PATH "' --json -n -j1 '" + course.string() +
                              "' >'" + (scratch.path() / "out").string() + "' & pid=$!; sleep " +
                              delay + "; kill -TERM $pid; wait $pid";
        int status = std::system(command.c_str());
        std::vector<std::string> lines = ReadBackJson(ReadBytes(scratch.path() / "out"));
        // The size is tested first, as size() - 2 would wrap round for fewer than two lines. A
        // signal that came too late leaves no such line, and the next delay is tried.
        if (lines.size() < 2 || lines[lines.size() - 2] != "interrupted exit_status=143") continue;
        landedMidway = true;
        EXPECT_EQ(WEXITSTATUS(status), 143);
        EXPECT_EQ(lines.back().rfind("summary ", 0), 0u) << lines.back();
        // The summary counts the files reported, each once.
        auto count = [&](const std::string& key) {
            // The space before the key keeps it from matching the tail of a longer one. The 2
            // skips that space and the "=": for passed_over, 11 letters long, the number starts at
            // at + 13. A key not found counts as 0.
            size_t at = lines.back().find(" " + key + "=");
            return at == std::string::npos ? 0ul
                                           : std::stoul(lines.back().substr(at + key.size() + 2));
        };
        long files = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("question_file ", 0) == 0;
        });
        EXPECT_GT(files, 0);
        EXPECT_EQ(count("would_be_rewritten") + count("already_converted") + count("passed_over"),
                  static_cast<unsigned long>(files))
            << lines.back();
        break;
    }
    // Without this the test would pass with nothing checked when no delay fits the machine.
    EXPECT_TRUE(landedMidway) << "no interrupt landed in the middle of a run";
}

}  // namespace
