// question-convert --diff as patch tools read it, on both builds: the diffs,
// applied by GNU patch and by git apply to the course, give the files the
// conversion makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter_run.h"
#include "hard_course.h"
#include "test_tree.h"

namespace {

const std::string kMark = "\xEF\xBB\xBF";

std::string WithLf(const std::string& text) {
    std::string lf;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lf += text[at];
    }
    return lf;
}

// The tests' working folder for a while: a run given a FOLDER relative to
// it names its files so, as patch tools want them.
class WorkingFolder {
  public:
    explicit WorkingFolder(const fs::path& folder) : was_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(was_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    fs::path was_;
};

struct Question {
    std::string folder;  // UTF-8
    std::string bytes;
};

TEST(DiffApplyTest, PatchAndGitApplyGiveTheConvertedFiles) {
    const std::string kOddLines = kMark +
                                  "<?xml?>\n<Segment>\n<Subtype>TEXT_QST</Subtype>\nab\rcd\n\n\n"
                                  "<QuestionID>Q9</QuestionID>\n</Segment>\n</xmlFile>\nleft\n";
    const std::vector<Question> kQuestions = {
        {"plain", kMark + WithLf(TextQuestion("A"))},
        {"with space", kMark + WithLf(TextQuestion("B"))},
        {"le\xC3\xA7on", kMark + WithLf(TextQuestion("C"))},
        // Line ends and the mark are stated before the headers, not shown.
        {"cr lf", TextQuestion("D")},
        {"no mark", WithLf(TextQuestion("E"))},
        // A line cut at a CR, empty lines folded, what follows the closing line.
        {"odd lines", kOddLines},
#ifndef _WIN32
        // Names Windows cannot hold.
        {"with\ttab", kMark + WithLf(TextQuestion("F"))},
        {"back\\slash", kMark + WithLf(TextQuestion("G"))},
        {"caf\xE9", kMark + WithLf(TextQuestion("H"))},
#endif
    };
    TempFolder scratch;
    fs::path course = scratch.path() / "course";
    for (const Question& q : kQuestions) {
        WriteBytes(course / fs::u8path(q.folder) / "question.xml", q.bytes);
    }
    fs::path converted = scratch.path() / "converted";
    CopyTree(course, converted);
    ASSERT_EQ(QuestionConvert({"-q", converted.string()}).exitCode, 0);
    CommandRun diff;
    {
        WorkingFolder here(scratch.path());
        diff = QuestionConvert({"--diff", "-q", "course"});
    }
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    WriteBytes(scratch.path() / "course.diff", diff.out);
    // Each in a folder of its own; git on a course in no repository, as
    // patch, with no configuration of the machine's.
    const std::string kGit = "GIT_CEILING_DIRECTORIES=" + HostPath(scratch.path()) +
                             " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git apply -p0 ";
    const std::pair<std::string, std::string> kTools[] = {
        {"patch", "patch -p0 -s -i "},
        {"git", kGit},
    };
    for (const auto& [tool, command] : kTools) {
        fs::path place = scratch.path() / tool;
        fs::create_directories(place);
        CopyTree(course, place / "course");
        // As the line before its headers says the file is to be: LF line ends.
        WriteBytes(place / "course/cr lf/question.xml", WithLf(TextQuestion("D")));
        ASSERT_EQ(HostShell("cd " + HostPath(place) + " && " + command +
                            HostPath(scratch.path() / "course.diff")),
                  0)
            << tool << "\n"
            << diff.out;
        for (const Question& q : kQuestions) {
            fs::path file = fs::u8path(q.folder) / "question.xml";
            std::string applied = ReadBytes(place / "course" / file);
            // The mark that line says is added.
            if (q.bytes.compare(0, kMark.size(), kMark) != 0) applied = kMark + applied;
            EXPECT_EQ(applied, ReadBytes(converted / file)) << tool << ": " << q.folder;
        }
    }
}

}  // namespace
