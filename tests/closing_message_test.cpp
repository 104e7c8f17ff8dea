/*
 * Checks the text shown when a conversion ends by passing hand-made counts and entries to
 * ClosingMessageText and comparing the result, mostly as a whole string, so a stray newline or
 * indent fails too. The counts decide the heading and how many items stay unnamed, while the
 * entries supply the names and reasons below it. The two are separate arguments, so Counts and
 * Entries build them separately and a test may let them disagree. ShownPath, which shortens paths,
 * is also tested directly, and the last test adds the WalkedFolder argument that the others omit.
 */
#include "app/closing_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring kCourse = L"C:\\courses\\biology";

// Rewritten and already converted files are fixed at 7 and 2, so the expected texts also show that
// neither number reaches the message.
ConversionCounts Counts(unsigned long passedOver, unsigned long foldersNotListed) {
    ConversionCounts counts;
    counts.rewritten = 7;
    counts.alreadyConverted = 2;
    counts.passedOver = passedOver;
    counts.foldersNotListed = foldersNotListed;
    return counts;
}

// Numbered from 1: Entries(2) names q1 and q2 below kCourse, and Entries(0) gives an empty list.
std::vector<LeftEntry> Entries(int count) {
    std::vector<LeftEntry> entries;
    for (int i = 1; i <= count; ++i) {
        entries.push_back(
            {kCourse + L"\\q" + std::to_wstring(i) + L"\\question.xml", L"read-only"});
    }
    return entries;
}

TEST(ClosingMessageTest, IsJustUtilityCompletedWhenNothingWasLeft) {
    EXPECT_EQ(ClosingMessageText(kCourse, {}, Counts(0, 0)), L"utility completed");
    EXPECT_EQ(ClosingMessageText(kCourse, {}, ConversionCounts()), L"utility completed");
}

TEST(ClosingMessageTest, NamesEachFileLeftWithItsReason) {
    std::vector<LeftEntry> named = {
        {kCourse + L"\\unit 1\\q1\\question.xml", L"not valid UTF-8"},
        {kCourse + L"\\unit 2\\question.xml", L"read-only"},
        {kCourse + L"\\held\\question.xml", L"cannot be opened for reading"},
    };
    EXPECT_EQ(ClosingMessageText(kCourse, named, Counts(3, 0)),
              L"utility completed\n"
              L"\n"
              L"3 question files were left as they were:\n"
              L"unit 1\\q1\\question.xml\n    not valid UTF-8\n"
              L"unit 2\\question.xml\n    read-only\n"
              L"held\\question.xml\n    cannot be opened for reading");
}

TEST(ClosingMessageTest, NamesTenAndCountsTheRest) {
    // Ten entries stand for fifteen files left, so the last line must say 15 - 10 = 5. Each reason
    // ends in a newline here because that line follows; a message that ends with an entry has
    // none.
    std::wstring text = ClosingMessageText(kCourse, Entries(10), Counts(15, 0));
    std::wstring expected = L"utility completed\n\n15 question files were left as they were:\n";
    for (int i = 1; i <= 10; ++i) {
        expected += L"q" + std::to_wstring(i) + L"\\question.xml\n    read-only\n";
    }
    expected += L"\u2026 and 5 more";
    EXPECT_EQ(text, expected);
    // A folder not listed counts among the rest too.
    std::wstring withFolder = ClosingMessageText(kCourse, Entries(10), Counts(10, 1));
    // Takes the text after the last newline, the closing line: 10 files + 1 folder - 10 named = 1.
    EXPECT_EQ(withFolder.substr(withFolder.rfind(L'\n') + 1), L"\u2026 and 1 more");
    // Exactly ten left: all named, none more.
    EXPECT_EQ(ClosingMessageText(kCourse, Entries(10), Counts(10, 0)).find(L"more"),
              std::wstring::npos);
}

// Each noun follows its own count but the verb follows the sum, so 1 file and 1 folder take
// singular nouns with "were". A count of zero drops its noun.
TEST(ClosingMessageTest, HeadingCountsFilesAndFoldersInTheirNumber) {
    struct Case {
        unsigned long files, folders;
        std::wstring heading;
    };
    const Case kCases[] = {
        {1, 0, L"1 question file was left as it was:"},
        {2, 0, L"2 question files were left as they were:"},
        {0, 1, L"1 folder was left as it was:"},
        {0, 3, L"3 folders were left as they were:"},
        {1, 1, L"1 question file and 1 folder were left as they were:"},
        {4, 2, L"4 question files and 2 folders were left as they were:"},
    };
    for (const Case& c : kCases) {
        std::wstring text = ClosingMessageText(kCourse, Entries(1), Counts(c.files, c.folders));
        // "utility completed" is 17 characters and two newlines follow, so the heading starts at
        // index 19 and the search from there finds its end. The rest is cut off because a single
        // entry does not match several of these counts.
        std::wstring heading = text.substr(0, text.find(L'\n', 19));
        EXPECT_EQ(heading, L"utility completed\n\n" + c.heading) << c.files << " " << c.folders;
    }
}

// A path is below the folder only if a separator comes right after the folder's name. Comparing
// letters alone would take C:\courses\bio for a parent of C:\courses\biology and show
// "logy\question.xml". A folder given with its separator, such as a drive's root, needs no second
// one.
TEST(ClosingMessageTest, ShowsPathsBelowTheChosenFolderRelativeWithBackslashes) {
    struct Case {
        std::wstring folder, path, shown;
    };
    const Case kCases[] = {
        {L"C:\\courses\\bio", L"C:\\courses\\bio\\u1\\question.xml", L"u1\\question.xml"},
        {L"C:\\courses\\bio\\", L"C:\\courses\\bio\\u1\\question.xml", L"u1\\question.xml"},
        {L"C:\\", L"C:\\u1\\question.xml", L"u1\\question.xml"},
        {L"Z:/home/a", L"Z:/home/a/u1/question.xml", L"u1\\question.xml"},
        // Not below it: a sibling sharing its first letters, and the folder itself.
        {L"C:\\courses\\bio", L"C:\\courses\\biology\\question.xml",
         L"C:\\courses\\biology\\question.xml"},
        {L"C:\\courses\\bio", L"C:\\courses\\bio", L"C:\\courses\\bio"},
        {L"C:\\courses\\bio", L"D:\\elsewhere", L"D:\\elsewhere"},
    };
    for (const Case& c : kCases) EXPECT_EQ(ShownPath(c.folder, c.path), c.shown) << c.path;
}

TEST(ClosingMessageTest, AFolderNotListedIsNamedLikeAFile) {
    // The second entry is the chosen folder itself. Nothing would remain of it as a relative path,
    // so it is expected in full.
    std::vector<LeftEntry> named = {{kCourse + L"\\locked", L"folder cannot be listed"},
                                    {kCourse, L"folder cannot be listed"}};
    EXPECT_EQ(ClosingMessageText(kCourse, named, Counts(0, 2)),
              L"utility completed\n\n2 folders were left as they were:\n"
              L"locked\n    folder cannot be listed\n" +
                  kCourse + L"\n    folder cannot be listed");
}

TEST(ClosingMessageTest, SaysSoWhenNoQuestionFileWasFound) {
    // Has no end mark, since the cases finish it with a full stop or with a colon and advice.
    const std::wstring kNothing = L"utility completed\n\nNo question file found below " + kCourse;
    struct Case {
        WalkedFolder walked;
        ConversionCounts counts;
        std::wstring text;
    };
    ConversionCounts oneRewritten;
    oneRewritten.rewritten = 1;
    ConversionCounts onePassedOver;
    onePassedOver.passedOver = 1;
    ConversionCounts oneFolderNotListed;
    oneFolderNotListed.foldersNotListed = 1;
    // A passed-over file counts as found and suppresses the notice; a folder not listed does not,
    // so the last case expects the notice and then the heading. The second flag only chooses how
    // the notice ends and has no effect once a file was found.
    const Case kCases[] = {
        // A cancelled picker stays exactly "utility completed".
        {{false, false}, {}, L"utility completed"},
        {{true, false}, {}, kNothing + L"."},
        {{true, true},
         {},
         kNothing + L": a folder's own question.xml is never converted; choose the course folder "
                    L"above it."},
        {{true, true}, oneRewritten, L"utility completed"},
        {{true, false},
         onePassedOver,
         L"utility completed\n\n1 question file was left as it was:\nq1\\question.xml\n    "
         L"read-only"},
        {{true, false},
         oneFolderNotListed,
         kNothing + L".\n\n1 folder was left as it was:\nq1\\question.xml\n    read-only"},
    };
    for (const Case& c : kCases) {
        // One item left needs one entry to name. The folder case reuses the q1 file entry, as only
        // its text matters here.
        std::vector<LeftEntry> named = c.counts.LeftAsTheyWere() > 0 ? Entries(1) : Entries(0);
        EXPECT_EQ(ClosingMessageText(kCourse, named, c.counts, c.walked), c.text);
    }
}

}  // namespace
