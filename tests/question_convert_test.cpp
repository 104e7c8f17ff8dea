#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "convention_cases.h"
#include "convert/files/question_file.h"
#include "converter_run.h"
#include "test_tree.h"

namespace {

// Counts newline characters, not pieces of text: a message without its final newline counts as 0,
// so a test that expects 1 also demands that the line is ended.
int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(QuestionConvertTest, RefusesWrongArgumentsWithOneLine) {
    TempFolder tree;
    WriteBytes(tree.path() / "file.txt", "x");
    // In order: no argument at all, a path that does not exist, and a path that is a regular file.
    const std::vector<std::string> kWrong[] = {
        {}, {(tree.path() / "missing").string()}, {(tree.path() / "file.txt").string()}};
    for (const auto& args : kWrong) {
        CommandRun run = QuestionConvert(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(CountLines(run.err), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(QuestionConvertTest, GivesTheSystemsReasonForAFolderItCannotWalk) {
    TempFolder tree;
    WriteBytes(tree.path() / "course.tar", "x");
    fs::create_directories(tree.path() / "locked/q1");
    WriteBytes(tree.path() / "locked/q1/question.xml", TextQuestion("A"));
    // Others get search permission on the temporary folder so that the user nobody can pass
    // through it. Without this the refusal would come from the outer folder and not from the
    // locked one.
    fs::permissions(tree.path(), fs::perms::owner_all | fs::perms::others_exec);
    // With no permission bits on the folder, even its owner cannot reach q1 inside it, so a run by
    // an ordinary user needs no change of user.
    fs::permissions(tree.path() / "locked", fs::perms::none);
    // Root may reach into any folder: the locked one is tried as nobody.
    std::string asNobody =
        getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "";
    struct Case {
        std::string path, reason, prefix;
    };
    // A path that exists but is a file gets the program's own words, with or without a trailing
    // slash. The other rows expect the system's error text: a path that goes through a file gives
    // "Not a directory", a different message from "not a folder".
    const Case kCases[] = {
        {(tree.path() / "course.tar").string(), "not a folder", ""},
        {(tree.path() / "course.tar/").string(), "not a folder", ""},
        {(tree.path() / "missing").string(), "No such file or directory", ""},
        {(tree.path() / "course.tar/x").string(), "Not a directory", ""},
        {(tree.path() / "locked/q1").string(), "Permission denied", asNobody},
    };
    for (const Case& c : kCases) {
        CommandRun run = QuestionConvert({c.path}, c.prefix);
        EXPECT_EQ(run.exitCode, 2) << c.path;
        // The path must come back just as it was given, so the trailing slash of "course.tar/" is
        // part of the expected text.
        EXPECT_EQ(run.err, "question-convert: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
    }
    // An ordinary user needs the permissions back before the file below can be read.
    fs::permissions(tree.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(ReadBytes(tree.path() / "locked/q1/question.xml"), TextQuestion("A"));
}

TEST(QuestionConvertTest, RefusesTheSystemsRootUnlessAllowed) {
    // Four spellings of one folder: "/usr/.." names the root only once it is resolved, so
    // comparing the argument with "/" would miss it. The dry run keeps the test from rewriting
    // files should the refusal ever fail.
    for (const char* root : {"/", "//", "/.", "/usr/.."}) {
        CommandRun run = QuestionConvert({"--dry-run", root});
        EXPECT_EQ(run.exitCode, 2) << root;
        EXPECT_EQ(run.err,
                  std::string("question-convert: ") + root +
                      ": refusing to walk the system's root (--no-preserve-root allows it)\n");
        EXPECT_EQ(run.out, "");
    }
    // Allowed, the root is walked like any folder; /proc is too large and
    // changing a test to walk, so a folder that only names the root stands in.
    TempFolder tree;
    WriteBytes(tree.path() / "q/question.xml", TextQuestion("A"));
    CommandRun allowed = QuestionConvert({"--no-preserve-root", "-n", tree.path().string()});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(allowed.out, (tree.path() / "q/question.xml").string() +
                               ": would be rewritten\n"
                               "1 would be rewritten, 0 already converted, 0 passed over\n");
}

// Options first, as the manual page's synopsis has them; within 80 columns.
TEST(QuestionConvertTest, PrintsUsageForHelp) {
    CommandRun run = QuestionConvert({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("usage: question-convert [OPTION]... FOLDER...\n", 0), 0u);
    for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << run.out.substr(start, end - start);
    }
}

TEST(QuestionConvertTest, PrintsTheProjectsVersion) {
    CommandRun run = QuestionConvert({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // The macro must expand to a string literal, as it is joined to its neighbours when the test
    // is compiled.
    EXPECT_EQ(run.out, "question-convert " VELMORA_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(QuestionConvertTest, CountsRewrittenConvertedAndPassedOver) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    // The trailing slash on the folder must not change the result; the second run below names the
    // same folder without it.
    CommandRun first = QuestionConvert({tree.path().string() + "/"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, "2 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(first.err, "");

    // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it, so the file is
    // invalid. The two files converted by the first run now count as already converted, and the
    // one passed over is enough to turn the status into 1.
    WriteBytes(tree.path() / "c/question.xml", "caf\xE9");
    CommandRun second = QuestionConvert({tree.path().string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "0 rewritten, 2 already converted, 1 passed over\n");
    EXPECT_EQ(second.err, (tree.path() / "c/question.xml").string() + ": not valid UTF-8\n");
}

TEST(QuestionConvertTest, RefusesBadOptionsWithOneLine) {
    TempFolder tree;
    // The rows cover unknown options, alone or inside a cluster such as -nx, options whose value
    // is absent or unusable, and switches given a value they do not take. In the -qj row the
    // argument after the cluster is the folder, which is no job count. A lone "--" ends the
    // options and leaves no folder.
    const std::vector<std::string> kWrong[] = {
        {"--frobnicate", tree.path().string()},
        {"-x", tree.path().string()},
        {tree.path().string(), "-j"},
        {tree.path().string(), "--jobs"},
        {"-nx", tree.path().string()},
        {"--jobs=many", tree.path().string()},
        {"-j", "257", tree.path().string()},
        {"--quiet=yes", tree.path().string()},
        {"-qj", tree.path().string()},
        {"--"},
        {"--color=rainbow", tree.path().string()},
        {tree.path().string(), "--color"},
        {"--diff=yes", tree.path().string()},
    };
    for (const auto& args : kWrong) {
        CommandRun run = QuestionConvert(args);
        // Reading args[0] relies on each row having at least one argument; an empty row added here
        // would read past the end of the vector.
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_EQ(CountLines(run.err), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(QuestionConvertTest, TakesOptionsBeforeOrAfterTheFolderAndNoneAfterTwoDashes) {
    TempFolder tree;
    // The folder is itself named -n. Given by its full path it starts with a slash and cannot be
    // taken for an option; only the run from inside the temporary folder, which names it as plain
    // -n, needs the two dashes.
    WriteBytes(tree.path() / "-n/a/question.xml", TextQuestion("A"));
    CommandRun after = QuestionConvert({(tree.path() / "-n").string(), "-j2", "--dry-run"});
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.out, (tree.path() / "-n/a/question.xml").string() +
                             ": would be rewritten\n"
                             "1 would be rewritten, 0 already converted, 0 passed over\n");
    // After "--" an argument that looks like an option is the folder.
    std::string cd = "cd '" + tree.path().string() + "' &&";
    // The dry run before this left the file as it was, which is why this run still has one to
    // rewrite.
    CommandRun dashed = QuestionConvert({"--jobs=3", "--", "-n"}, cd);
    EXPECT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_EQ(dashed.out, "1 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(ReadBytes(tree.path() / "-n/a/question.xml"), ConvertedQuestion("A"));
    CommandRun quiet = QuestionConvert({"-q", (tree.path() / "-n").string()});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST(QuestionConvertTest, PrintsItsVersionAndAHelpThatNamesEveryOptionReasonAndStatus) {
    CommandRun version = QuestionConvert({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The number is written out here, while PrintsTheProjectsVersion takes it from the macro, so a
    // new version number needs this line changed too.
    EXPECT_EQ(version.out, "question-convert 1.0.0.1\n");
    CommandRun help = QuestionConvert({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    // The 3 is searched for with two spaces on either side, so that it matches an entry in a
    // column and not a digit elsewhere in the help.
    for (const char* text :
         {"--jobs N", "--dry-run", "--check", "--quiet", "--version", "--help", "\"--\"",
          "Exit status", "  3  ", "folder cannot be listed", "--no-preserve-root", "--diff",
          "--color WHEN", "NO_COLOR", "--backup DIR"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    // Steps through the outcomes by number from IsFolder to ReplaceFailed, both included. This
    // needs the values between them to be consecutive, and an outcome placed after ReplaceFailed
    // is not checked until the bound moves.
    for (int outcome = static_cast<int>(QuestionOutcome::IsFolder);
         outcome <= static_cast<int>(QuestionOutcome::ReplaceFailed); ++outcome) {
        const char* reason = DescribeOutcome(static_cast<QuestionOutcome>(outcome));
        // The newline and two spaces before the reason require it to begin an indented line of its
        // own; the same words in the middle of a sentence do not count.
        EXPECT_NE(help.out.find(std::string("\n  ") + reason), std::string::npos) << reason;
    }
}

}  // namespace

namespace {

// The length is compared first because the subtraction is unsigned: for a text shorter than the
// ending it would wrap to a huge position, and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A course whose question files alternate between one a check would
// rewrite and one it passes over, so that both streams have much to say.
void WriteMixedCourse(const fs::path& root, int questions) {
    // Even numbers get a valid question and odd ones the invalid byte, so an even count splits in
    // half: 3000 gives 1500 of each.
    for (int i = 0; i < questions; ++i) {
        fs::path file = root / ("q" + std::to_string(i)) / "question.xml";
        WriteBytes(file, i % 2 == 0 ? TextQuestion("Q" + std::to_string(i)) : "caf\xE9");
    }
}

TEST(QuestionConvertTest, WritesEveryLineWholeWhenBothStreamsShareOneFile) {
    TempFolder tree;
    const int kQuestions = 3000;
    WriteMixedCourse(tree.path() / "course", kQuestions);
    std::string converter =
        "'" QUESTION_CONVERT_PATH "' --check '" + (tree.path() / "course").string() + "'";
    const std::string kLog = (tree.path() / "log").string();
    // In the first command both streams write to the same open file; in the second both go into
    // one pipe that cat copies to the log. Each redirection empties the log first, so nothing of
    // the first way is left for the second.
    const std::string kWays[] = {converter + " >'" + kLog + "' 2>&1",
                                 converter + " 2>&1 | cat >'" + kLog + "'"};
    for (const std::string& command : kWays) {
        // The exit status is not looked at: in the piped command it would be that of cat. The log
        // alone decides.
        std::system(command.c_str());
        std::string log = ReadBytes(kLog);
        int rewritten = 0, passedOver = 0, summaries = 0;
        size_t start = 0;
        // Each turn takes the text from start up to the next newline and moves start past it. A
        // last piece without a newline is never taken, which leaves start short of the log's size
        // and fails the check after the loop.
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = log.substr(start, end - start);
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. Requiring both the prefix and the ending, on a line that holds no
            // newline, catches reports that were cut at either end.
            bool inCourse = line.rfind((tree.path() / "course/q").string(), 0) == 0;
            if (inCourse && EndsWith(line, "/question.xml: would be rewritten")) {
                ++rewritten;
            } else if (inCourse && EndsWith(line, "/question.xml: not valid UTF-8")) {
                ++passedOver;
            } else if (line == "1500 would be rewritten, 0 already converted, 1500 passed over") {
                ++summaries;
            } else {
                ADD_FAILURE() << "a line cut or spliced: " << line;
            }
        }
        EXPECT_EQ(start, log.size()) << command;
        EXPECT_EQ(rewritten, kQuestions / 2) << command;
        EXPECT_EQ(passedOver, kQuestions / 2) << command;
        EXPECT_EQ(summaries, 1) << command;
        // The summary comes last, after every report.
        EXPECT_EQ(log.rfind("1500 would be rewritten"), log.rfind('\n', log.size() - 2) + 1);
    }
}

}  // namespace

namespace {

TEST(QuestionConvertTest, FollowsTheUsualConventions) {
    TempFolder tree;
    const std::string kOne = (tree.path() / "one").string();
    const std::string kTwo = (tree.path() / "two").string();
    const std::string kBad = (tree.path() / "bad").string();
    const std::string kMissing = (tree.path() / "missing").string();
    WriteBytes(tree.path() / "one/a/question.xml", TextQuestion("A"));
    WriteBytes(tree.path() / "two/b/question.xml", TextQuestion("B"));
    WriteBytes(tree.path() / "bad/c/question.xml", "caf\xE9");
    // These cases run one after another on the same folders, and the check after the loop expects
    // the file in "one" to be untouched, so a case that converts that folder cannot be added here.
    std::vector<ConventionCase> cases =
        SharedConventionCases({kOne, kTwo, kBad, kMissing, "/", "No such file or directory"});
    const std::string kWouldOne = kOne + "/a/question.xml: would be rewritten\n";
    // A refused folder does not stop the ones after it: the second folder is still walked and
    // reported, while the refusal decides the status.
    cases.push_back({{"-n", "/", kOne},
                     2,
                     kWouldOne + "1 would be rewritten, 0 already converted, 0 passed over\n",
                     "question-convert: /: refusing to walk the system's root "
                     "(--no-preserve-root allows it)\n"});
    // Outside Windows "/?" is a path like any other.
    cases.push_back({{"/?"}, 2, "", "question-convert: /?: No such file or directory\n"});
    for (const ConventionCase& c : cases) {
        CommandRun run = QuestionConvert(c.args);
        std::string args;
        for (const std::string& arg : c.args) args += arg + " ";
        EXPECT_EQ(run.exitCode, c.status) << args;
        EXPECT_EQ(run.out, c.out) << args;
        EXPECT_EQ(run.err, c.err) << args;
    }
    EXPECT_EQ(ReadBytes(tree.path() / "one/a/question.xml"), TextQuestion("A"));
    // Converting, each FOLDER's files are rewritten even after one that is missing.
    CommandRun both = QuestionConvert({kMissing, kOne, kTwo});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.out, "2 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(ReadBytes(tree.path() / "two/b/question.xml"), ConvertedQuestion("B"));
}

}  // namespace

namespace {

TEST(QuestionConvertTest, SaysSoWhenItFoundNoQuestionFile) {
    TempFolder tree;
    fs::create_directories(tree.path() / "empty");
    WriteBytes(tree.path() / "notes/unit 1/notes.txt", "x");
    WriteBytes(tree.path() / "course/q1/question.xml", TextQuestion("A"));
    WriteBytes(tree.path() / "course/q1/pictures/a.jpg", "x");
    const std::string kNothing = "question-convert: no question file found below ";
    const std::string kOwn =
        " (a folder's own question.xml is never converted: choose the course folder above it)";
    struct Case {
        std::string folder, err;
    };
    // The longer message is expected only where the named folder holds a question.xml directly.
    // The "notes" row has files, but no question file among them.
    const Case kCases[] = {
        {"empty", kNothing + (tree.path() / "empty").string() + "\n"},
        {"notes", kNothing + (tree.path() / "notes").string() + "\n"},
        {"course/q1", kNothing + (tree.path() / "course/q1").string() + kOwn + "\n"},
        {"course", ""},
    };
    for (const Case& c : kCases) {
        // The dry run goes first in each pair, so the course row sees an unconverted file with -n
        // and then converts it with -j1. Finding nothing to convert is no error: the status stays
        // 0.
        for (const char* mode : {"-n", "-j1"}) {
            CommandRun run = QuestionConvert({mode, (tree.path() / c.folder).string()});
            EXPECT_EQ(run.exitCode, 0) << c.folder;
            EXPECT_EQ(run.err, c.err) << c.folder;
        }
    }
    EXPECT_EQ(ReadBytes(tree.path() / "course/q1/question.xml"), ConvertedQuestion("A"));
}

}  // namespace

namespace {

// Each question file below `root`, by its path relative to it, and its bytes.
std::map<std::string, std::string> QuestionFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Folders get an entry too, with empty bytes, and so does a file of any name. A temporary file
    // left behind therefore changes the size of the map.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths relative to the root let maps made from different copies of the course be compared
        // key by key.
        files[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? ReadBytes(entry.path()) : "";
    }
    return files;
}

// A course of 12,000 question folders to interrupt runs of, as made and as a
// whole run leaves it; each run works on a fresh copy.
class InterruptedCourse {
  public:
    InterruptedCourse() {
        std::string make = "'" MAKE_COURSE_PATH "' '" + pristine_.string() + "' 12000 7 >/dev/null";
        EXPECT_EQ(std::system(make.c_str()), 0);
        fs::path converted = scratch_.path() / "converted";
        fs::copy(pristine_, converted, fs::copy_options::recursive);
        EXPECT_EQ(QuestionConvert({"-q", converted.string()}).exitCode, 0);
        before_ = QuestionFiles(pristine_);
        after_ = QuestionFiles(converted);
        for (const auto& [path, bytes] : before_) changing_ += bytes != after_.at(path);
    }
    const fs::path& scratch() const { return scratch_.path(); }

    // A fresh copy of the course at `where`.
    void CopyTo(const fs::path& where) const {
        fs::remove_all(where);
        fs::copy(pristine_, where, fs::copy_options::recursive);
    }
    // How many of the files a whole run rewrites are rewritten at `where`,
    // after checking that each file is its old or its new version and that
    // no temporary file is left.
    unsigned long Rewritten(const fs::path& where) const {
        auto now = QuestionFiles(where);
        EXPECT_EQ(now.size(), before_.size()) << "a temporary file left in " << where;
        unsigned long rewritten = 0;
        for (const auto& [path, bytes] : now) {
            if (before_.count(path) == 0 || bytes == before_.at(path)) continue;
            EXPECT_EQ(bytes, after_.at(path)) << path;
            ++rewritten;
        }
        return rewritten;
    }
    // Whether the run was cut short: some files rewritten, not all.
    bool Midway(unsigned long rewritten) const { return rewritten > 0 && rewritten < changing_; }
    unsigned long changing() const { return changing_; }

  private:
    TempFolder scratch_;
    fs::path pristine_ = scratch_.path() / "pristine";
    std::map<std::string, std::string> before_, after_;
    unsigned long changing_ = 0;
};

// How a process started to run `argv` ended, standard output to `out`:
// started in a process group of its own (as a shell starts a job), with
// SIGINT ignored when `ignoringInterrupts` (as `nohup` or `&` leave it), and
// sent `signal` after `delay` seconds, to its group when `toGroup` (as a
// terminal sends Ctrl-C). `environment` is added to the child's.
struct Signalled {
    std::vector<std::string> argv;
    fs::path out;
    int signal = SIGINT;
    double delay = 0;
    bool toGroup = false;
    bool ignoringInterrupts = false;
    std::vector<std::pair<std::string, std::string>> environment;
    // Waited for, after the start, before the signal is sent.
    std::function<void()> beforeSignal;
    std::function<void()> afterSignal;
};

int WaitStatusOf(const Signalled& run) {
    // Made by the child once it is set up, so that its presence tells so.
    fs::remove(run.out);
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (run.ignoringInterrupts) signal(SIGINT, SIG_IGN);
        for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
        int out = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || nothing < 0 || dup2(out, 1) != 1 || dup2(nothing, 2) != 2) _exit(126);
        std::vector<char*> argv;
        for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0) return -1;
    setpgid(child, child);  // before the signal, whichever runs first
    if (run.beforeSignal) run.beforeSignal();
    usleep(static_cast<useconds_t>(run.delay * 1e6));
    kill(run.toGroup ? -child : child, run.signal);
    if (run.afterSignal) run.afterSignal();
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

std::string Ending(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// The moments to send a signal at, so that one lands in the middle of a run
// of one worker: after the first file, before the last, as machines differ.
const double kDelays[] = {0.2, 0.1, 0.4, 0.05, 0.8};

// The course is made once for all the tests that interrupt runs of it.
class QuestionConvertInterruptTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { shared_ = new InterruptedCourse; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static const InterruptedCourse& Course() { return *shared_; }

  private:
    static InterruptedCourse* shared_;
};

InterruptedCourse* QuestionConvertInterruptTest::shared_ = nullptr;

TEST_F(QuestionConvertInterruptTest, AnInterruptStopsCleanlyWithASummaryAndEndsByItsSignal) {
    const InterruptedCourse& course = Course();
    const fs::path kCourse = course.scratch() / "course";
    for (int signal : {SIGINT, SIGTERM}) {
        bool landedMidway = false;
        for (double delay : kDelays) {
            course.CopyTo(kCourse);
            Signalled run;
            run.argv = {QUESTION_CONVERT_PATH, "-j1", kCourse.string()};
            run.out = course.scratch() / "out";
            run.signal = signal;
            run.delay = delay;
            int status = WaitStatusOf(run);
            unsigned long rewritten = course.Rewritten(kCourse);
            if (!course.Midway(rewritten)) continue;
            landedMidway = true;
            // Ended by the signal itself, so that whatever ran it sees that
            // it was interrupted; the summary first, counting the new files.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << signal << ": " << Ending(status);
            std::string out = ReadBytes(run.out);
            EXPECT_EQ(out.rfind(std::to_string(rewritten) + " rewritten, ", 0), 0u) << out;
            EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 14)), ", interrupted\n");
            break;
        }
        EXPECT_TRUE(landedMidway) << "no signal " << signal << " landed in the middle of a run";
    }
}

// `for d in c1 c2; do question-convert "$d"; done`: bash goes on to the
// next command after Ctrl-C unless the command died of it.
TEST_F(QuestionConvertInterruptTest, CtrlCStopsTheScriptLoopThatRunsIt) {
    const InterruptedCourse& course = Course();
    const fs::path kFirst = course.scratch() / "c1";
    const fs::path kSecond = course.scratch() / "c2";
    bool landedMidway = false;
    for (double delay : kDelays) {
        course.CopyTo(kFirst);
        course.CopyTo(kSecond);
        Signalled run;
        run.argv = {"bash",
                    "-c",
                    "for d in \"$@\"; do '" QUESTION_CONVERT_PATH "' -j1 \"$d\"; done",
                    "bash",
                    kFirst.string(),
                    kSecond.string()};
        run.out = course.scratch() / "out";
        run.delay = delay;
        run.toGroup = true;
        int status = WaitStatusOf(run);
        if (!course.Midway(course.Rewritten(kFirst))) continue;
        landedMidway = true;
        EXPECT_EQ(course.Rewritten(kSecond), 0u) << "the loop went on to c2";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "bash " << Ending(status);
        break;
    }
    EXPECT_TRUE(landedMidway) << "no Ctrl-C landed in the middle of the first run";
}

// A job started with SIGINT ignored (nohup, `&` in a script) is one its
// starter meant to outlive Ctrl-C; SIGTERM still stops it cleanly.
TEST_F(QuestionConvertInterruptTest, AnInterruptIgnoredWhenTheRunBeganStaysIgnored) {
    const InterruptedCourse& course = Course();
    const fs::path kCourse = course.scratch() / "course";
    bool sentDuringTheRun = false;
    for (double delay : kDelays) {
        course.CopyTo(kCourse);
        Signalled run;
        run.argv = {QUESTION_CONVERT_PATH, "-j1", kCourse.string()};
        run.out = course.scratch() / "out";
        run.delay = delay;
        run.toGroup = true;
        run.ignoringInterrupts = true;
        // Sent once the run was set up, and before the summary, its last act.
        run.afterSignal = [&] {
            std::error_code error;
            sentDuringTheRun = fs::file_size(run.out, error) == 0 && !error;
        };
        int status = WaitStatusOf(run);
        if (!sentDuringTheRun) continue;
        ASSERT_TRUE(WIFEXITED(status)) << delay << ": " << Ending(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << delay;
        EXPECT_EQ(course.Rewritten(kCourse), course.changing()) << delay;
        EXPECT_EQ(ReadBytes(run.out).find("interrupted"), std::string::npos) << delay;
        break;
    }
    EXPECT_TRUE(sentDuringTheRun) << "every run ended before its Ctrl-C";
}

// Interrupted while --backup's folder is made, before any FOLDER is walked:
// nothing was done, and that is no success.
TEST(QuestionConvertTest, AnInterruptBeforeAnyFolderIsWalkedIsNoSuccess) {
    TempFolder scratch;
    WriteBytes(scratch.path() / "course/a/question.xml", TextQuestion("A"));
    const fs::path kHeld = scratch.path() / "held";
    std::string sanitizer =
        std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    Signalled run;
    run.argv = {QUESTION_CONVERT_PATH, "--backup", (scratch.path() / "backups").string(),
                (scratch.path() / "course").string()};
    run.out = scratch.path() / "out";
    run.signal = SIGTERM;
    run.environment = {{"VELMORA_HOLD_AT", "backup-folder"},
                       {"VELMORA_HOLD_DIR", scratch.path().string()},
                       {"LD_PRELOAD", REPLACEMENT_HOLD_PATH},
                       // The seam comes before AddressSanitizer's runtime in a sanitized build.
                       {"ASAN_OPTIONS", sanitizer + ":verify_asan_link_order=0"}};
    run.beforeSignal = [&] {
        for (int waited = 0; waited < 60000 && !fs::exists(kHeld); waited += 5) usleep(5000);
    };
    run.afterSignal = [&] { WriteBytes(scratch.path() / "release", ""); };
    int status = WaitStatusOf(run);
    ASSERT_TRUE(fs::exists(kHeld)) << "the run was never held";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Ending(status);
    EXPECT_EQ(ReadBytes(run.out), "0 rewritten, 0 already converted, 0 passed over, interrupted\n");
    EXPECT_EQ(ReadBytes(scratch.path() / "course/a/question.xml"), TextQuestion("A"));
}

}  // namespace

namespace {

// Every entry below `root` with its bytes, to show that a run wrote nothing.
std::map<std::string, std::string> TreeBytes(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const fs::path& entry : EntriesBelow(root)) {
        // A folder is kept with empty bytes, so that a folder added or removed also makes two maps
        // differ. The keys are whole paths, so only maps of the same root can be compared.
        tree[entry.string()] = fs::is_regular_file(entry) ? ReadBytes(entry) : "";
    }
    return tree;
}

// TextQuestion("A"), a CR LF file without a byte-order mark, as --diff shows it.
std::string DiffOfTextQuestionA(const std::string& path, bool colour) {
    auto paint = [colour](const char* code, const std::string& text) {
        return colour ? "\x1B[" + std::string(code) + "m" + text + "\x1B[m\n" : text + "\n";
    };
    return paint("1", "line ends CR LF to LF; byte-order mark added") + paint("1", "--- " + path) +
           paint("1", "+++ " + path) + paint("36", "@@ -1,7 +1,8 @@") +
           " <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           " <xmlFile>\n"
           " <Segment>\n" +
           paint("31", "-\t\t<Subtype>TEXT_QST</Subtype>") +
           paint("32", "+\t<Subtype>GRAPHIC_QST</Subtype>") + " \t\t<QuestionID>A</QuestionID>\n" +
           paint("32", "+\t<JPGfile>a.jpg</JPGfile>") +
           " </Segment>\n"
           " </xmlFile>\n";
}

// A course of four: one to convert, one already converted, one whose only
// change is its line ends and mark, and one passed over.
struct DiffCourse {
    // The order of these members matters: each is initialised from the one above it or from root,
    // and members are set up in the order they are declared.
    TempFolder tree;
    std::string root = tree.path().string();
    std::string text = root + "/a/question.xml";
    std::string lineEnds = root + "/c/question.xml";
    DiffCourse() {
        WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
        WriteBytes(tree.path() / "b/question.xml", ConvertedQuestion("B"));
        std::string crLf;
        // Dropping the first three bytes removes the UTF-8 byte-order mark, and each LF becomes CR
        // LF: "a\nb" turns into "a\r\nb". Converting this file must restore just those two things.
        for (char c : ConvertedQuestion("C").substr(3))
            crLf += c == '\n' ? "\r\n" : std::string(1, c);
        WriteBytes(tree.path() / "c/question.xml", crLf);
        WriteBytes(tree.path() / "d/question.xml", "caf\xE9");
    }
};

TEST(QuestionConvertDiffTest, ShowsEachFileItWouldRewriteAsAUnifiedDiffAndWritesNothing) {
    DiffCourse course;
    const auto kBefore = TreeBytes(course.tree.path());
    // In the order the dry run names them, which is the folder's listing order.
    const std::string kTextFirst =
        course.text + ": would be rewritten\n" + course.lineEnds + ": would be rewritten\n";
    const std::string kOfText = DiffOfTextQuestionA(course.text, false);
    const std::string kOfLineEnds = "line ends CR LF to LF; byte-order mark added\n--- " +
                                    course.lineEnds + "\n+++ " + course.lineEnds + "\n";
    CommandRun dryRun = QuestionConvert({"-n", course.root});
    const std::string kDiffs =
        dryRun.out.rfind(kTextFirst, 0) == 0 ? kOfText + kOfLineEnds : kOfLineEnds + kOfText;
    const std::string kSummary = "2 would be rewritten, 1 already converted, 1 passed over\n";
    const std::string kPassedOver = course.root + "/d/question.xml: not valid UTF-8\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case kCases[] = {
        // In the walk's order, whole, for every job count; the already
        // converted file shows nothing.
        {{"--diff", "-j1"}, 1, kDiffs + kSummary},
        {{"--diff", "-j4"}, 1, kDiffs + kSummary},
        // Quiet: the diffs alone, which are what was asked for.
        {{"--diff", "-q"}, 1, kDiffs},
        // With --check, its status; with --dry-run, the same as --diff alone.
        {{"--diff", "--check"}, 1, kDiffs + kSummary},
        {{"--diff", "-n"}, 1, kDiffs + kSummary},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = c.args;
        args.push_back(course.root);
        CommandRun run = QuestionConvert(args);
        EXPECT_EQ(run.exitCode, c.status) << c.args[1];
        EXPECT_EQ(run.out, c.out) << c.args[1];
        EXPECT_EQ(run.err, kPassedOver) << c.args[1];
    }
    EXPECT_EQ(TreeBytes(course.tree.path()), kBefore);
}

TEST(QuestionConvertDiffTest, ChecksAConvertedCourseWithNoDiffAndStatusZero) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", ConvertedQuestion("A"));
    for (const char* check : {"--check", "-n"}) {
        CommandRun run = QuestionConvert({"--diff", check, tree.path().string()});
        EXPECT_EQ(run.exitCode, 0) << check;
        EXPECT_EQ(run.out, "0 would be rewritten, 1 already converted, 0 passed over\n");
        EXPECT_EQ(run.err, "");
    }
}

// A diff costs a few times its file's size: one of 16 MiB is shown whole
// under an address-space limit of ten times that, and gives the conversion.
TEST(QuestionConvertDiffTest, ShowsALargeFileWithinAFewTimesItsSize) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' shadow takes more address space than the limit";
#endif
    TempFolder scratch;
    std::string bank = "\xEF\xBB\xBF<?xml?>\n<xmlFile>\n";
    for (int i = 0; bank.size() < (16u << 20); ++i) {
        bank += "\t<Segment>\n\t\t<Subtype>TEXT_QST</Subtype>\n\t\t<QuestionID>Q" +
                std::to_string(i) + "</QuestionID>\n\t</Segment>\n";
    }
    bank += "</xmlFile>\n";
    fs::path course = scratch.path() / "course";
    WriteBytes(course / "bank/question.xml", bank);
    CommandRun run = QuestionConvert({"-q", "--diff", "-j", "1", course.string()},
                                     "ulimit -v 163840;");  // KiB
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    fs::path patched = scratch.path() / "patched.xml";
    WriteBytes(patched, bank);
    WriteBytes(scratch.path() / "bank.diff", run.out);
    ASSERT_EQ(std::system(("patch -s --no-backup-if-mismatch '" + patched.string() + "' '" +
                           (scratch.path() / "bank.diff").string() + "'")
                              .c_str()),
              0);
    ASSERT_EQ(QuestionConvert({"-q", course.string()}).exitCode, 0);
    EXPECT_TRUE(ReadBytes(patched) == ReadBytes(course / "bank/question.xml"));
}

TEST(QuestionConvertDiffTest, ColoursOnATerminalOrWhenAskedAndNeverWithNoColorOrNever) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    const std::string kFile = (tree.path() / "a/question.xml").string();
    const std::string kCourse = "'" + tree.path().string() + "'";
    // Single quotes surround the program's path because this text is later placed inside the
    // double quotes of the script command.
    const std::string kConvert = "'" QUESTION_CONVERT_PATH "' -q --diff ";
    // A terminal for standard output, with script(1); its output file is
    // not wanted: what the terminal shows is read from script's own output,
    // where each line end becomes CR LF.
    auto onTerminal = [&](const std::string& environment, const std::string& options) {
        // The -e option makes script return the converter's own exit status, so the check for 0 is
        // about the converter and not just about script.
        std::string command = "script -qec \"" + environment + " " + kConvert + options + " " +
                              kCourse + "\" /dev/null >'" + (tree.path() / "shown").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string shown = ReadBytes(tree.path() / "shown"), lf;
        // Only a CR directly before an LF is dropped; a CR anywhere else stays and would make the
        // comparison fail.
        for (size_t at = 0; at < shown.size(); ++at) {
            if (!(shown[at] == '\r' && at + 1 < shown.size() && shown[at + 1] == '\n'))
                lf += shown[at];
        }
        return lf;
    };
    const std::string kPlain = DiffOfTextQuestionA(kFile, false);
    const std::string kColoured = DiffOfTextQuestionA(kFile, true);
    // NO_COLOR is removed explicitly so that the result does not depend on the environment the
    // tests are run in. The checks below show the precedence: NO_COLOR overrides the terminal, and
    // an explicit --color=always overrides NO_COLOR.
    EXPECT_EQ(onTerminal("env -u NO_COLOR", ""), kColoured);
    EXPECT_EQ(onTerminal("env NO_COLOR=1", ""), kPlain);
    EXPECT_EQ(onTerminal("env NO_COLOR=1", "--color=always"), kColoured);
    EXPECT_EQ(onTerminal("env -u NO_COLOR", "--color=never"), kPlain);
    // Not a terminal: no colour unless asked for.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case kCases[] = {
        {{"--diff", "-q"}, kPlain},
        {{"--diff", "-q", "--color=auto"}, kPlain},
        {{"--diff", "-q", "--color", "never"}, kPlain},
        {{"--diff", "-q", "--color=always"}, kColoured},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = c.args;
        args.push_back(tree.path().string());
        CommandRun run = QuestionConvert(args);
        // A pending change by itself leaves the status at 0 with --diff; the runs in DiffCourse
        // end with 1 only because a file there cannot be converted.
        EXPECT_EQ(run.exitCode, 0) << c.args.back();
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
    // Read after all the runs above, so it covers those on the terminal as well: --diff alone,
    // without -n or --check, must not write.
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), TextQuestion("A"));
}

}  // namespace
