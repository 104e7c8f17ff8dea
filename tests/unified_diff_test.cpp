/*
 * Checks unified diffs by their exact text for small inputs, and by applying them to the old text
 * to see that the new one comes out. WriteUnifiedDiff is given a RewriteTrace beside the two
 * texts, which says for the new lines at which offset of the old text they began. Cases written by
 * hand take their trace from TakenInPlace or fill one themselves; the rewrite cases use the one
 * RewriteQuestionText records while it makes the result. The diff arrives in pieces through a
 * callback, which the tests join before they compare.
 */
#include "tools/unified_diff.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/text/question_rewrite.h"
#include "patch_text.h"

namespace {

using namespace std::string_literals;

// A plain pointer, so a literal added to it needs the s suffix: two pointers cannot be added.
constexpr const char* kMark = "\xEF\xBB\xBF";

// Lines "1\n" to "n\n", with "x" put in place of the lines it names.
std::string Numbered(int lines, int changedA = 0, int changedB = 0) {
    std::string text;
    // Counting starts at 1, so the default of 0 for a changed line matches none.
    for (int i = 1; i <= lines; ++i) {
        text += (i == changedA || i == changedB ? "x" : std::to_string(i)) + "\n";
    }
    return text;
}

// A trace that says each line of `after` was taken from the line of
// `before` in its place, where there is one.
RewriteTrace TakenInPlace(const std::string& before, const std::string& after) {
    RewriteTrace trace;
    // Offsets count from the start of the file, so after a mark the first line begins at 3.
    size_t start = before.compare(0, 3, kMark) == 0 ? 3 : 0;
    for (char c : after) {
        if (c != '\n') continue;
        // Lines are paired by number even where their text differs; telling them apart is left to
        // the diff. For "a\nb\n" and three new lines the trace is 0, 2 and kMadeLine, as the third
        // start, 4, is the old text's size.
        trace.Add(start < before.size() ? start : RewriteTrace::kMadeLine);
        size_t end = before.find('\n', start);
        start = end == std::string::npos ? before.size() : end + 1;
    }
    return trace;
}

std::string Diff(const std::string& before, const std::string& after, const RewriteTrace& trace,
                 bool colour = false) {
    std::string diff;
    WriteUnifiedDiff("f", before, after, trace, colour,
                     [&diff](std::string_view piece) { diff += piece; });
    return diff;
}

// For cases whose lines correspond by position, so that they need no trace of their own.
std::string Diff(const std::string& before, const std::string& after) {
    return Diff(before, after, TakenInPlace(before, after));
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
        EXPECT_EQ(Diff(c.before, c.after), "--- f\n+++ f\n" + c.hunks) << c.what;
    }
}

TEST(UnifiedDiffTest, MatchesOnlyLinesTakenFromTheOldTextAndTheSame) {
    // Where the trace says nothing, or names a line that differs, or one
    // out of order, lines are removed and added: the diff still holds.
    RewriteTrace none;
    // Without a trace even the equal line "a" is removed and added again: equal text alone makes
    // no match.
    EXPECT_EQ(Diff("a\nb\n", "a\nc\n", none), "--- f\n+++ f\n@@ -1,2 +1,2 @@\n-a\n-b\n+a\n+c\n");
    RewriteTrace backwards;
    // The new "b" comes from offset 2 and is matched. The new "a" then points back to 0, before
    // that match, and a diff runs forward through both texts, so it is added and the old "a"
    // removed.
    backwards.Add(2);
    backwards.Add(0);
    EXPECT_EQ(Diff("a\nb\n", "b\na\n", backwards), "--- f\n+++ f\n@@ -1,2 +1,2 @@\n-a\n b\n+a\n");
    RewriteTrace midLine;
    // Offset 1 holds the very bytes "b\n", but inside the line "ab", so it must not count as a
    // match.
    midLine.Add(1);
    EXPECT_EQ(Diff("ab\n", "b\n", midLine), "--- f\n+++ f\n@@ -1 +1 @@\n-ab\n+b\n");
}

TEST(UnifiedDiffTest, SaysLineEndsAndTheByteOrderMarkOnceBeforeTheHeaders) {
    struct Case {
        const char* what;
        std::string before, after, shown;
    };
    // Line ends that change throughout would otherwise mark every line as changed. They are stated
    // once instead, and lines that differ in nothing else stay context or yield no hunk.
    const Case kCases[] = {
        {"line ends and mark alone", "a\r\nb\r\n", kMark + "a\nb\n"s,
         "line ends CR LF to LF; byte-order mark added\n--- f\n+++ f\n"},
        {"line ends alone", kMark + "a\r\nb\r\n"s, kMark + "a\nb\n"s,
         "line ends CR LF to LF\n--- f\n+++ f\n"},
        {"mark alone", "a\nb\n", kMark + "a\nb\n"s, "byte-order mark added\n--- f\n+++ f\n"},
        {"with a change", "a\r\nb\r\nc\r\n", kMark + "a\nB\nc\n"s,
         "line ends CR LF to LF; byte-order mark added\n--- f\n+++ f\n"
         "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        // A mark both have is part of the first line, so that the diff
        // applies to the file as it is.
        {"a mark kept", kMark + "a\nb\n"s, kMark + "a\nB\n"s,
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n "s + kMark + "a\n-b\n+B\n"},
    };
    for (const Case& c : kCases) EXPECT_EQ(Diff(c.before, c.after), c.shown) << c.what;
    // Equal texts give nothing at all, not even the headers, and line ends kept as CR LF are not
    // mentioned.
    EXPECT_EQ(Diff("a\r\n", "a\r\n"), "");
}

TEST(UnifiedDiffTest, ColoursAsGitDoes) {
    // Bold for the statement and the headers, cyan for the range, red and green for lines removed
    // and added; context has no codes. The reset comes before the LF, so no colour runs into the
    // next line.
    EXPECT_EQ(Diff("a\r\nb\r\nc\r\n", kMark + "a\nB\nc\n"s,
                   TakenInPlace("a\r\nb\r\nc\r\n", kMark + "a\nB\nc\n"s), true),
              "\x1B[1mline ends CR LF to LF; byte-order mark added\x1B[m\n"
              "\x1B[1m--- f\x1B[m\n"
              "\x1B[1m+++ f\x1B[m\n"
              "\x1B[36m@@ -1,3 +1,3 @@\x1B[m\n"
              " a\n"
              "\x1B[31m-b\x1B[m\n"
              "\x1B[32m+B\x1B[m\n"
              " c\n");
}

TEST(UnifiedDiffTest, QuotesNamesAsGitDoesWherePatchToolsNeedIt) {
    struct Case {
        std::string name, shown;
    };
    // A byte that needs an octal escape takes three digits, so 0xE9 is \351, and a digit after it
    // cannot be read as part of it: 0x9B before "31m" gives \23331m. The C1 control is valid UTF-8
    // and still escaped, while an accented letter keeps its bytes even inside quotes. That name is
    // split in two literals because a hex escape would take in the digits that follow.
    const Case kCases[] = {
        {"course/unit 1/question.xml", "\"course/unit 1/question.xml\""},
        {"course/u1/question.xml", "course/u1/question.xml"},
        {"le\xC3\xA7on/q", "le\xC3\xA7on/q"},  // UTF-8 as it is
        {"a\tb", "\"a\\tb\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\nb\rc", "\"a\\nb\\rc\""},
        {"caf\xE9", "\"caf\\351\""},             // not UTF-8
        {"\xC0\xAF", "\"\\300\\257\""},          // an overlong form
        {"\x1B[31m\x7F", "\"\\033[31m\\177\""},  // a terminal's codes
        {"\xC2\x9B"
         "31m",
         "\"\\302\\23331m\""},                    // a C1 control
        {"\xC3\xA9 \xE9", "\"\xC3\xA9 \\351\""},  // both in one
    };
    for (const Case& c : kCases) EXPECT_EQ(QuotedForDiff(c.name), c.shown) << c.name;
}

// The diffs of rewrites: each gives the rewrite's result from the file as
// it was, but for the line ends and the mark it states.
TEST(UnifiedDiffTest, ADiffOfARewriteGivesItsResult) {
    struct Case {
        const char* what;
        std::string file, hunks;
    };
    const std::string kHead = "<?xml?>\n<Segment>\n";
    // The ranges count lines on both sides: the text question has 6 and gains the JPGfile line, so
    // 7; of three empty lines the first stays, so 6 become 4. The literals with a zero byte need
    // the s suffix, without which the string would end there.
    const Case kCases[] = {
        {"a text question, marked, LF",
         kMark + kHead +
             "<Subtype>TEXT_QST</Subtype>\n<QuestionID>Q1</QuestionID>\n</Segment>\n"
             "</xmlFile>\n",
         "@@ -1,6 +1,7 @@\n "s + kMark +
             "<?xml?>\n "
             "<Segment>\n-<Subtype>TEXT_QST</Subtype>\n+\t<Subtype>GRAPHIC_QST</Subtype>\n"
             " <QuestionID>Q1</QuestionID>\n+\t<JPGfile>q1.jpg</JPGfile>\n </Segment>\n"
             " </xmlFile>\n"},
        {"a line cut at a CR, CR LF", "<?xml?>\r\nab\rcd\r\n</xmlFile>\r\n",
         "@@ -1,3 +1,4 @@\n <?xml?>\n-ab\rcd\n+ab\n+cd\n </xmlFile>\n"},
        {"empty lines folded", kMark + "<?xml?>\n\n\n\nx\n</xmlFile>\n"s,
         "@@ -1,6 +1,4 @@\n "s + kMark + "<?xml?>\n \n-\n-\n x\n </xmlFile>\n"},
        {"CRs before a line, and a line of CRs", kMark + "<?xml?>\n\r\rx\n\r\r\n</xmlFile>\n"s,
         "@@ -1,4 +1,4 @@\n "s + kMark + "<?xml?>\n-\r\rx\n-\r\n+x\n+\n </xmlFile>\n"},
        {"what follows the closing line", kMark + "<?xml?>\n</xmlFile>\nleft\nover"s,
         "@@ -1,4 +1,2 @@\n "s + kMark +
             "<?xml?>\n </xmlFile>\n-left\n-over\n"
             "\\ No newline at end of file\n"},
        {"a zero byte", kMark + "<?xml?>\n</xmlFile>\0tail\n"s,
         "@@ -1,2 +1,2 @@\n "s + kMark + "<?xml?>\n-</xmlFile>\0tail\n+</xmlFile>\n"s},
        // LFs at the very start belong to the first line, which a CR ends.
        {"the first line's LFs and CRs", "\n\r\r<?xml?>\n</xmlFile>\n",
         "@@ -1,3 +1,4 @@\n \n-\r\r<?xml?>\n+\n+<?xml?>\n </xmlFile>\n"},
        {"a closing line without its LF", kMark + "<?xml?>\n</xmlFile>"s,
         "@@ -1,2 +1,2 @@\n "s + kMark +
             "<?xml?>\n-</xmlFile>\n"
             "\\ No newline at end of file\n+</xmlFile>\n"},
    };
    for (const Case& c : kCases) {
        ByteBuffer result;
        RewriteTrace trace;
        ASSERT_EQ(RewriteQuestionText(c.file, result, trace), RewriteVerdict::Rewritten) << c.what;
        // A second rewrite without a trace must give the same bytes: recording where lines came
        // from may not affect the result.
        ByteBuffer plain;
        ASSERT_EQ(RewriteQuestionText(c.file, plain), RewriteVerdict::Rewritten);
        EXPECT_EQ(result.view(), plain.view()) << c.what << ": the trace changes the bytes";
        std::string after(result.view());
        std::string diff = Diff(c.file, after, trace);
        // Files without a mark, or with CR LF, have a statement before the headers, so these are
        // searched for rather than expected at the start. The two header lines are 12 characters,
        // which the comparison of the hunks skips.
        size_t headers = diff.find("--- f\n+++ f\n");
        ASSERT_NE(headers, std::string::npos) << c.what << "\n" << diff;
        EXPECT_EQ(diff.substr(headers + 12), c.hunks) << c.what;
        // A mark the file already had is part of the diff's first line; an added one is merely
        // stated above it. One flag serves both the old text and the expected one, so that they
        // are compared in the same form.
        bool markShown = c.file.compare(0, 3, kMark) == 0;
        EXPECT_EQ(patch_text::Apply(diff, patch_text::AsShown(c.file, markShown)),
                  patch_text::AsShown(after, markShown))
            << c.what;
    }
}

TEST(UnifiedDiffTest, ALargeDiffComesInPiecesOfWholeLines) {
    // With the mark and LF ends there from the start, nothing is stated outside the hunk, and the
    // diff can be applied to the file as it is.
    std::string file = kMark + "<?xml?>\n"s;
    for (int i = 0; i < 20000; ++i) {
        // Four lines for each question, which become five: the hunk covers 80002 old lines and
        // 100002 new ones, the first and last line of the file included.
        file += "<Segment>\n<Subtype>TEXT_QST</Subtype>\n<QuestionID>Q" + std::to_string(i) +
                "</QuestionID>\n</Segment>\n";
    }
    file += "</xmlFile>\n";
    ByteBuffer result;
    RewriteTrace trace;
    ASSERT_EQ(RewriteQuestionText(file, result, trace), RewriteVerdict::Rewritten);
    std::string diff;
    size_t pieces = 0;
    WriteUnifiedDiff("f", file, result.view(), trace, false, [&](std::string_view piece) {
        // A piece must not be empty either, since back() needs a character to return.
        EXPECT_EQ(piece.back(), '\n');
        diff += piece;
        ++pieces;
    });
    // More than ten shows that the text is handed on as it grows and not gathered into one piece.
    EXPECT_GT(pieces, 10u);
    // One hunk: the changes are two lines apart.
    EXPECT_EQ(diff.find("\n@@ ", diff.find("\n@@ ") + 1), std::string::npos);
    EXPECT_EQ(patch_text::Apply(diff, file), std::string(result.view()));
}

}  // namespace
