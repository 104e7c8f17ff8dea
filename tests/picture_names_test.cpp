/*
 * Checks the way from a converted question's text to a verdict on its pictures. PictureNames reads
 * the names out of the text, FaultOfName judges a name by itself, and FaultsOfNames judges the
 * names of one folder together, adding path length and repeats. Utf16Length supplies the measure
 * in which Windows counts a path. One test runs the real rewrite first, so that writer and reader
 * cannot drift apart unnoticed.
 */
#include "convert/text/picture_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/text/question_rewrite.h"

namespace {

using namespace std::string_view_literals;

// A line gives at most one name: what follows its first opening mark, up to the closing mark or
// the line's end. An empty name is still listed, so that a later step can report it.
TEST(PictureNamesTest, ListsEachPictureLineInOrder) {
    struct Case {
        const char* what;
        std::string_view text;
        std::vector<std::string_view> names;
    };
    const Case kCases[] = {
        {"none", "<?xml?>\n<xmlFile>\n</xmlFile>\n", {}},
        {"as the rewrite makes them",
         "<a>\n\t<JPGfile>q1.jpg</JPGfile>\n\t<JPGfile>q2.jpg</JPGfile>\n",
         {"q1.jpg", "q2.jpg"}},
        {"indented otherwise, text around it", "  x <JPGfile>a b.jpg</JPGfile> y\n", {"a b.jpg"}},
        {"no closing mark: to the line's end",
         "<JPGfile>q1.jpg\n<JPGfile>q2.jpg",
         {"q1.jpg", "q2.jpg"}},
        {"empty", "<JPGfile></JPGfile>\n", {""}},
        {"one a line, the first", "<JPGfile>a</JPGfile><JPGfile>b</JPGfile>\n", {"a"}},
        {"the mark's case counts", "<jpgfile>a</jpgfile>\n", {}},
    };
    for (const Case& c : kCases) {
        std::vector<std::string_view> names = PictureNames(c.text);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

// The names are read back from what the rewrite writes, so the two agree
// whatever an identifier holds.
TEST(PictureNamesTest, GivesWhatTheRewriteNames) {
    struct Case {
        std::string identifierLine;
        std::string name;
    };
    // The rewrite lowers ASCII letters and leaves others, so É stays. An identifier without its
    // closing tag counts as empty and gives ".jpg". The last case holds a closing mark in lower
    // case, which does not end the name because the mark's case counts.
    const Case kCases[] = {
        {"<QuestionID>Q12A</QuestionID>", "q12a.jpg"},
        {"<QuestionID>A/B</QuestionID>", "a/b.jpg"},
        {"<QuestionID>Émile</QuestionID>", "Émile.jpg"},
        {"<QuestionID></QuestionID>", ".jpg"},
        {"<QuestionID>no closing tag", ".jpg"},
        {"<QuestionID>x</jpgfile>y</QuestionID>", "x</jpgfile>y.jpg"},
    };
    for (const Case& c : kCases) {
        std::string text = "<?xml?>\n<Segment>\n<Subtype>TEXT_QST</Subtype>\n" + c.identifierLine +
                           "\n</Segment>\n</xmlFile>\n";
        ByteBuffer converted;
        // Must be an ASSERT: if the rewrite declined the text, there would be no converted text to
        // read names from.
        ASSERT_EQ(RewriteQuestionText(text, converted), RewriteVerdict::Rewritten);
        EXPECT_EQ(PictureNames(converted.view()), std::vector<std::string_view>{c.name})
            << c.identifierLine;
    }
}

TEST(PictureNamesTest, FindsWhatKeepsANameFromAWindowsFolder) {
    struct Case {
        std::string_view name;
        PictureFault fault;
    };
    // A reserved name is matched in any case and on the part before the first dot, so
    // "nul.tar.jpg" is caught while "console.jpg" is not. The digit after com or lpt runs from 1
    // to 9, which leaves com0 and com10 free. In "..jpg" the identifier is a dot, so it is not
    // empty.
    const Case kCases[] = {
        {"q1.jpg", PictureFault::None},
        {"Émile.jpg", PictureFault::None},
        {"a b.jpg", PictureFault::None},
        {"console.jpg", PictureFault::None},
        {"com0.jpg", PictureFault::None},
        {"com10.jpg", PictureFault::None},
        {"xnul.jpg", PictureFault::None},
        {"..jpg", PictureFault::None},
        {".jpg", PictureFault::EmptyIdentifier},
        {".JPG", PictureFault::EmptyIdentifier},
        {"", PictureFault::EmptyIdentifier},
        {"a/b.jpg", PictureFault::ForbiddenCharacter},
        {"../b.jpg", PictureFault::ForbiddenCharacter},
        {"a\\b.jpg", PictureFault::ForbiddenCharacter},
        {"a:b.jpg", PictureFault::ForbiddenCharacter},
        {"a*b.jpg", PictureFault::ForbiddenCharacter},
        {"a?b.jpg", PictureFault::ForbiddenCharacter},
        {"a\"b.jpg", PictureFault::ForbiddenCharacter},
        {"a<b.jpg", PictureFault::ForbiddenCharacter},
        {"a>b.jpg", PictureFault::ForbiddenCharacter},
        {"a|b.jpg", PictureFault::ForbiddenCharacter},
        {"a\tb.jpg", PictureFault::ForbiddenCharacter},
        {"a\x1F.jpg", PictureFault::ForbiddenCharacter},
        {"con.jpg", PictureFault::ReservedName},
        {"CON.jpg", PictureFault::ReservedName},
        {"prn.jpg", PictureFault::ReservedName},
        {"Aux.jpg", PictureFault::ReservedName},
        {"nul.tar.jpg", PictureFault::ReservedName},
        {"com1.jpg", PictureFault::ReservedName},
        {"COM9.jpg", PictureFault::ReservedName},
        {"lpt5.jpg", PictureFault::ReservedName},
        {"con", PictureFault::ReservedName},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(FaultOfName(c.name), c.fault) << c.name;
    }
}

// FaultsOfNames gives one fault for each name, in the order of the names. Where several apply, the
// name's own fault comes first, then the path's length, then sharing.
TEST(PictureNamesTest, FindsPathsTooLongAndNamesGivenTwice) {
    using F = PictureFault;
    struct Case {
        const char* what;
        std::vector<std::string> names;
        size_t folderLength;
        std::vector<PictureFault> faults;
    };
    // The first name of a picture keeps None and only later ones are Shared. In the UTF-16 case
    // the emoji takes two units, so its name has 7 and the path 252 + 1 + 7 = 260, one too many;
    // "é1.jpg" has 6 units though 7 bytes, and fits at 259. The emoji's literal is split because a
    // "1" right after \x80 would be read as part of the escape.
    const Case kCases[] = {
        {"two identifiers of one picture, as Windows compares names",
         {"q6.jpg", "Q6.jpg", "q7.jpg", "q6.jpg"},
         10,
         {F::None, F::Shared, F::None, F::Shared}},
        {"other letters are compared as they are", {"é.jpg", "É.jpg"}, 10, {F::None, F::None}},
        // The folder, a separator and 6 characters: 259, or with the null 260.
        {"the longest path Windows holds", {"q1.jpg"}, 252, {F::None}},
        {"one more", {"q1.jpg"}, 253, {F::PathTooLong}},
        {"counted in UTF-16",
         {"\xF0\x9F\x98\x80"
          "1.jpg",
          "é1.jpg"},
         252,
         {F::PathTooLong, F::None}},
        {"a name's own fault first",
         {"con.jpg", "con.jpg"},
         300,
         {F::ReservedName, F::ReservedName}},
        {"too long before shared", {"q1.jpg", "q1.jpg"}, 300, {F::PathTooLong, F::PathTooLong}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(FaultsOfNames(c.names, c.folderLength), c.faults) << c.what;
    }
}

// Bytes would overstate a path's length: the euro sign is three bytes but one unit. Bad bytes must
// still add to the count, so "caf" and a stray byte make 4.
TEST(PictureNamesTest, CountsUtf16UnitsAsWindowsDoes) {
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("é"), 1u);
    EXPECT_EQ(Utf16Length("\xE2\x82\xAC"), 1u);      // the euro sign
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // beyond the BMP: a surrogate pair
    EXPECT_EQ(Utf16Length("caf\xE9"), 4u);           // a byte that is not UTF-8 counts as one
    // Continuation bytes without a lead byte count one each.
    EXPECT_EQ(Utf16Length("\x80\x80"), 2u);
}

}  // namespace
