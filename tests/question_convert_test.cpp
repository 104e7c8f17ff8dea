#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "converter_run.h"
#include "test_tree.h"

namespace {

int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(QuestionConvertTest, RefusesWrongArgumentsWithOneLine) {
    TempFolder tree;
    WriteBytes(tree.path() / "file.txt", "x");
    const std::vector<std::string> kWrong[] = {{},
                                               {tree.path().string(), tree.path().string()},
                                               {(tree.path() / "missing").string()},
                                               {(tree.path() / "file.txt").string()}};
    for (const auto& args : kWrong) {
        CommandRun run = QuestionConvert(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(CountLines(run.err), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(QuestionConvertTest, PrintsUsageForHelp) {
    CommandRun run = QuestionConvert({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("usage: question-convert FOLDER"), std::string::npos);
}

TEST(QuestionConvertTest, PrintsTheProjectsVersion) {
    CommandRun run = QuestionConvert({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "question-convert " VELMORA_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(QuestionConvertTest, CountsRewrittenConvertedAndPassedOver) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    CommandRun first = QuestionConvert({tree.path().string() + "/"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, "2 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(first.err, "");

    WriteBytes(tree.path() / "c/question.xml", "caf\xE9");
    CommandRun second = QuestionConvert({tree.path().string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "0 rewritten, 2 already converted, 1 passed over\n");
    EXPECT_EQ(second.err, (tree.path() / "c/question.xml").string() + ": not valid UTF-8\n");
}

}  // namespace
