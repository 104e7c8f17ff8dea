// Velmora's own conversion of the chosen folder, as it runs once the picker
// has closed: with the default workers, the closing message, its order and
// the files are those of one worker.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/run_conversion.h"
#include "convert/walk/question_tree.h"
#include "hard_course.h"
#include "test_tree.h"

namespace {

// A course of `questions` question folders, three levels deep, in which
// every `leftEvery`-th file cannot be converted: not UTF-8 or cut short
// (found by reading), read-only or with another link (found on the way to
// writing), in turn, so that workers finish them in another order than the
// walk's.
class CourseWithFilesLeft {
  public:
    CourseWithFilesLeft(const fs::path& root, int questions, int leftEvery) {
        for (int made = 0; made < questions; ++made) {
            fs::path file = root / ("unit " + std::to_string(made / 100 + 1)) /
                            ("lesson " + std::to_string(made / 10 % 10 + 1)) /
                            ("q" + std::to_string(made % 10 + 1)) / "question.xml";
            std::string identifier = "Q" + std::to_string(made);
            if (made % leftEvery != leftEvery - 1) {
                WriteBytes(file, TextQuestion(identifier));
                continue;
            }
            switch (made / leftEvery % 4) {
                case 0:
                    WriteBytes(file, "<xmlFile>\ncaf\xE9\n</xmlFile>\n");
                    break;
                case 1:
                    WriteBytes(file, TextQuestion(identifier).substr(0, 40));
                    break;
                case 2:
                    WriteBytes(file, TextQuestion(identifier));
                    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
                    readOnly_.push_back(file);
                    break;
                default:
                    WriteBytes(file, TextQuestion(identifier));
                    CreateHardLinkW((file.parent_path() / "copy.xml").c_str(), file.c_str(),
                                    nullptr);
                    break;
            }
        }
    }
    ~CourseWithFilesLeft() {
        for (const fs::path& file : readOnly_)
            SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    CourseWithFilesLeft(const CourseWithFilesLeft&) = delete;
    CourseWithFilesLeft& operator=(const CourseWithFilesLeft&) = delete;

  private:
    std::vector<fs::path> readOnly_;
};

TEST(ConvertChosenFolderTest, TheDefaultWorkersGiveTheMessageAndTheFilesOfOne) {
    struct Case {
        const char* description;
        int questions, leftEvery;
        const wchar_t* heading;
    };
    const Case kCases[] = {
        {"ten left, all named", 300, 30, L"10 question files were left as they were:"},
        {"sixty left, ten named", 300, 5, L"60 question files were left as they were:"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.description);
        TempFolder scratch;
        fs::path one = scratch.path() / "one";
        CourseWithFilesLeft oneCourse(one, c.questions, c.leftEvery);
        std::wstring expected = ConvertChosenFolder(one.wstring(), 1);
        ASSERT_NE(expected.find(c.heading), std::wstring::npos) << expected.c_str();
        auto files = Snapshot(one);

        // Several rounds, as the order in which workers finish is left to chance.
        for (unsigned workers : {DefaultWorkers(), 8u}) {
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
                fs::path many = scratch.path() /
                                ("many " + std::to_string(workers) + " " + std::to_string(round));
                CourseWithFilesLeft manyCourse(many, c.questions, c.leftEvery);
                EXPECT_EQ(ConvertChosenFolder(many.wstring(), workers), expected);
                EXPECT_EQ(Snapshot(many), files);
            }
        }
    }
}

}  // namespace
