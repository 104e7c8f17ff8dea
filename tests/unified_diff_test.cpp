/*
 * Pins the exact text that UnifiedDiff returns by comparing whole results for small before and
 * after texts. Two table-driven tests run with colouring off and add the same two header lines to
 * each row, so a row holds only what follows them. A third test runs one case with colouring on
 * and spells out the escape codes in full.
 */
#include "tools/unified_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines "1\n" to "n\n", with `changed` put in place of the lines it names.
std::string Numbered(int lines, int changedA = 0, int changedB = 0) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        // Lines are counted from 1, so the default 0 changes nothing: Numbered(3, 2) gives
        // "1\nx\n3\n".
        text += (i == changedA || i == changedB ? "x" : std::to_string(i)) + "\n";
    }
    return text;
}

TEST(UnifiedDiffTest, GroupsChangesAsDiffDoesWithThreeLinesOfContext) {
    struct Case {
        const char* what;
        std::string before, after, hunks;
    };
    const Case kCases[] = {
        {"six lines apart: one hunk", Numbered(20), Numbered(20, 5, 12),
         "@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+x\n 6\n 7\n 8\n 9\n 10\n 11\n-12\n+x\n 13\n 14\n"
         " 15\n"},
        {"seven lines apart: two hunks", Numbered(20), Numbered(20, 5, 13),
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+x\n 6\n 7\n 8\n"
         "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+x\n 14\n 15\n 16\n"},
        {"at the first and last lines", Numbered(4), Numbered(4, 1, 4),
         "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n-4\n+x\n"},
        {"a count of one left out, an empty range after the line before it", "a\nb\n", "a\n",
         "@@ -1,2 +1 @@\n a\n-b\n"},
        {"into an empty file", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
        {"a last line without its end", "a\nb", "a\nb\n",
         "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(UnifiedDiff("f", c.before, c.after, false), "--- f\n+++ f\n" + c.hunks) << c.what;
    }
}

TEST(UnifiedDiffTest, SaysLineEndsAndTheByteOrderMarkOnceAndShowsOnlyRealChanges) {
    struct Case {
        const char* what;
        std::string before, after, shown;
    };
    const Case kCases[] = {
        {"line ends and mark alone", "a\r\nb\r\n",
         "\xEF\xBB\xBF"
         "a\nb\n",
         "line ends CR LF to LF; byte-order mark added\n"},
        {"line ends alone",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         "\xEF\xBB\xBF"
         "a\nb\n",
         "line ends CR LF to LF\n"},
        {"mark alone", "a\nb\n",
         "\xEF\xBB\xBF"
         "a\nb\n",
         "byte-order mark added\n"},
        {"with a change", "a\r\nb\r\nc\r\n",
         "\xEF\xBB\xBF"
         "a\nB\nc\n",
         "line ends CR LF to LF; byte-order mark added\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(UnifiedDiff("f", c.before, c.after, false), "--- f\n+++ f\n" + c.shown) << c.what;
    }
    // Equal texts give an empty string, without even the two header lines.
    EXPECT_EQ(UnifiedDiff("f", "a\r\n", "a\r\n", false), "");
}

// Context lines carry no codes, and each reset comes before the newline.
TEST(UnifiedDiffTest, ColoursAsGitDoes) {
    EXPECT_EQ(UnifiedDiff("f", "a\r\nb\r\nc\r\n",
                          "\xEF\xBB\xBF"
                          "a\nB\nc\n",
                          true),
              "\x1B[1m--- f\x1B[m\n"
              "\x1B[1m+++ f\x1B[m\n"
              "\x1B[1mline ends CR LF to LF; byte-order mark added\x1B[m\n"
              "\x1B[36m@@ -1,3 +1,3 @@\x1B[m\n"
              " a\n"
              "\x1B[31m-b\x1B[m\n"
              "\x1B[32m+B\x1B[m\n"
              " c\n");
}

}  // namespace
