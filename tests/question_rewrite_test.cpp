/*
 * Checks the question rewrite, the quick test for files already in converted form, and the scan
 * paths both can run on. A table of inputs with expected verdicts and bytes drives the rewrite on
 * each available path, then serves again to show that repeated rewrites settle and that the quick
 * test agrees with the rewrite. Random texts compare each path with the first one listed, which
 * stands as the scalar reference, so a path that differs in one verdict or byte fails. Random
 * choices come from generators with fixed seeds.
 */
#include "convert/text/question_rewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "convert/text/scan/text_scan.h"
#include "test_tree.h"

namespace {

using namespace std::string_view_literals;

// Put before each expected output when results are compared, so the table's outputs must leave it
// out. An input that already starts with these three bytes must still come out with them once.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One row of the table: a text, the verdict it must get and the bytes it must become. The output
// is compared just for rows marked Rewritten, so the other rows leave it empty.
struct RewriteCase {
    // Becomes part of a test's name through TestNameOf, so two rows must not end up with the same
    // name there.
    const char* name;
    // A view with its own length, written with the sv suffix: several rows hold zero bytes, and a
    // plain C string would end at the first of them.
    std::string_view input;
    RewriteVerdict verdict;
    std::string_view output;  // without the byte-order mark that every result begins with
};

// Short form for the rows whose text never reaches an acceptable closing line, be it absent,
// behind a zero byte or in the first line alone.
constexpr auto kLeft = RewriteVerdict::NoClosingLine;

// Rows show exact bytes, tabs included. In the first, the subtype line is replaced whole, so its
// two tabs become one, while the identifier line is copied with both its tabs and followed by a
// picture line named in lower case, Q12A giving q12a.jpg. Some literals are split after a hex
// escape, as in "\x84" "bC": joined, the b and C would be read as further hex digits of the
// escape. Keep such splits when editing a row.
const RewriteCase kRewriteCases[] = {
    // Conversion of segments.
    {"text segment converted",
     "<?xml version=\"1.0\"?>\n<xmlFile>\n<Segment>\n\t\t<Subtype>TEXT_QST</Subtype>\n"
     "\t\t<QuestionID>Q12A</QuestionID>\n</Segment>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml version=\"1.0\"?>\n<xmlFile>\n<Segment>\n\t<Subtype>GRAPHIC_QST</Subtype>\n"
     "\t\t<QuestionID>Q12A</QuestionID>\n\t<JPGfile>q12a.jpg</JPGfile>\n</Segment>\n</xmlFile>\n"sv},
    {"identifier before subtype gets no picture",
     "<?xml?>\n<QuestionID>A</QuestionID>\n<Subtype>TEXT_QST</Subtype>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n<QuestionID>A</QuestionID>\n\t<Subtype>GRAPHIC_QST</Subtype>\n</xmlFile>\n"sv},
    {"two identifiers in one segment",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\n<QuestionID>A</QuestionID>\n"
     "<QuestionID>B</QuestionID>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n<QuestionID>A</QuestionID>\n"
     "\t<JPGfile>a.jpg</JPGfile>\n<QuestionID>B</QuestionID>\n\t<JPGfile>b.jpg</JPGfile>\n"
     "</xmlFile>\n"sv},
    {"other subtype copied",
     "<?xml?>\n<Subtype>MULTI_QST</Subtype>\n<QuestionID>A</QuestionID>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n<Subtype>MULTI_QST</Subtype>\n<QuestionID>A</QuestionID>\n</xmlFile>\n"sv},
    {"segment end clears the flag",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\n</Segment>\n<QuestionID>A</QuestionID>\n"
     "</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n</Segment>\n<QuestionID>A</QuestionID>\n"
     "</xmlFile>\n"sv},
    {"segment end on the subtype line wins",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype></Segment>\n<QuestionID>A</QuestionID>\n"
     "</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n<Subtype>TEXT_QST</Subtype></Segment>\n<QuestionID>A</QuestionID>\n"
     "</xmlFile>\n"sv},
    {"TEXT_QST without subtype mark copied",
     "<?xml?>\n<Note>TEXT_QST</Note>\n<QuestionID>A</QuestionID>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n<Note>TEXT_QST</Note>\n<QuestionID>A</QuestionID>\n</xmlFile>\n"sv},
    {"identifier without end mark",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\n<QuestionID>Q7\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n<QuestionID>Q7\n\t<JPGfile>.jpg</JPGfile>\n"
     "</xmlFile>\n"sv},
    {"identifier end mark before its start",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\n</QuestionID><QuestionID>Q7\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n</QuestionID><QuestionID>Q7\n"
     "\t<JPGfile>.jpg</JPGfile>\n</xmlFile>\n"sv},
    {"only A to Z lowered",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\n<QuestionID>\xC3\x84"
     "bC-Z9_</QuestionID>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n<QuestionID>\xC3\x84"
     "bC-Z9_</QuestionID>\n\t<JPGfile>\xC3\x84"
     "bc-z9_.jpg</JPGfile>\n</xmlFile>\n"sv},
    {"first line never examined", "<Subtype>TEXT_QST</Subtype></xmlFile>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<Subtype>TEXT_QST</Subtype></xmlFile>\n</xmlFile>\n"sv},
    {"percent signs unchanged", "<?xml?>\n<a>100% %% %s</a>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n<a>100% %% %s</a>\n</xmlFile>\n"sv},
    {"lines after the closing line dropped", "<?xml?>\n  </xmlFile>  \nmore\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n  </xmlFile>  \n"sv},
    {"closing line without LF", "<?xml?>\n</xmlFile>"sv, RewriteVerdict::Rewritten,
     "<?xml?>\n</xmlFile>\n"sv},

    // Byte-order marks and line ends.
    {"byte-order mark kept once", "\xEF\xBB\xBF<?xml?>\n</xmlFile>\n"sv, RewriteVerdict::Rewritten,
     "<?xml?>\n</xmlFile>\n"sv},
    {"CR LF becomes LF", "<?xml?>\r\n<a>\r\n</xmlFile>\r\n"sv, RewriteVerdict::Rewritten,
     "<?xml?>\n<a>\n</xmlFile>\n"sv},
    {"LF file: three empty lines become one", "<?xml?>\n<a>\n\n\n\n<b>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n<a>\n\n<b>\n</xmlFile>\n"sv},
    {"CR LF file: three empty lines stay", "<?xml?>\r\n<a>\r\n\r\n\r\n\r\n<b>\r\n</xmlFile>\r\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n<a>\n\n\n\n<b>\n</xmlFile>\n"sv},
    {"empty line after the first line", "<?xml?>\n\n<a>\n</xmlFile>\n"sv, RewriteVerdict::Rewritten,
     "<?xml?>\n\n<a>\n</xmlFile>\n"sv},
    {"CR file converted, empty lines dropped",
     "<?xml?>\r<xmlFile>\r\r<Subtype>TEXT_QST</Subtype>\r<QuestionID>A</QuestionID>\r"
     "</xmlFile>\r"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n<xmlFile>\n\t<Subtype>GRAPHIC_QST</Subtype>\n<QuestionID>A</QuestionID>\n"
     "\t<JPGfile>a.jpg</JPGfile>\n</xmlFile>\n"sv},
    {"empty lines at the start belong to the first line", "\n\n<?xml?>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "\n\n<?xml?>\n</xmlFile>\n"sv},
    {"CR LF empty lines at the start stay", "\r\n\r\n<?xml?>\r\n</xmlFile>\r\n"sv,
     RewriteVerdict::Rewritten, "\n\n<?xml?>\n</xmlFile>\n"sv},
    {"CRs at the start of the first line removed", "\r\r<?xml?>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n</xmlFile>\n"sv},

    // Text after a CR inside a line is read out, not dropped.
    {"text after a CR in a middle line", "<?xml?>\nab\rcd\nef\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\nab\ncd\nef\n</xmlFile>\n"sv},
    {"text after a CR in the last line",
     "<?xml?>\nab\rcd"
     "\r</xmlFile>"sv,
     RewriteVerdict::Rewritten, "<?xml?>\nab\ncd\n</xmlFile>\n"sv},
    {"byte-order mark, CR, then text", "\xEF\xBB\xBF\rxyz\nmore\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "\nxyz\nmore\n</xmlFile>\n"sv},
    {"closing line held back after a CR", "<?xml?>\nab\r</xmlFile>\nmore\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\nab\n</xmlFile>\n"sv},
    {"several CRs inside one line", "<?xml?>\na\rb\r\rc\nd\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\na\nb\nc\nd\n</xmlFile>\n"sv},
    {"held-back CRs count as nothing", "<?xml?>\nab\r\r\ncd\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\nab\ncd\n</xmlFile>\n"sv},
    {"empty LF line after held-back text", "<?xml?>\nab\rcd\n\n\nef\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\nab\ncd\n\nef\n</xmlFile>\n"sv},
    {"held-back text is examined for marks",
     "<?xml?>\n<Subtype>TEXT_QST</Subtype>\r<QuestionID>K</QuestionID>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten,
     "<?xml?>\n\t<Subtype>GRAPHIC_QST</Subtype>\n<QuestionID>K</QuestionID>\n"
     "\t<JPGfile>k.jpg</JPGfile>\n</xmlFile>\n"sv},
    {"first line cut at a CR keeps its rest", "<?xml?>\r<xmlFile>\n</xmlFile>\n"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n<xmlFile>\n</xmlFile>\n"sv},

    // Zero bytes: the text ends at the first one.
    {"zero byte after the closing line", "<?xml?>\n</xmlFile>\n\0garbage\xFF"sv,
     RewriteVerdict::Rewritten, "<?xml?>\n</xmlFile>\n"sv},
    {"zero byte before the closing line", "<?xml?>\n<a>\0\n</xmlFile>\n"sv, kLeft, ""sv},

    // Files left as they are.
    {"empty file", ""sv, kLeft, ""sv},
    {"one line without line end", "<xmlFile></xmlFile>"sv, kLeft, ""sv},
    {"one line with line end", "<?xml?>\n"sv, kLeft, ""sv},
    {"no closing line", "<?xml?>\n<a>\n<b>\n\n"sv, kLeft, ""sv},
    {"closing line only in the first line", "<?xml?></xmlFile>\nmore\n"sv, kLeft, ""sv},
    {"only line ends", "\n\r\n\r\r\n"sv, kLeft, ""sv},
    {"latin-1", "<?xml?>\n<a>caf\xE9</a>\n</xmlFile>\n"sv, RewriteVerdict::NotUtf8, ""sv},
    {"utf-16 le", "\xFF\xFE<\0?\0\n\0<\0/\0x\0"sv, RewriteVerdict::NotUtf8, ""sv},
    {"utf-16 be", "\xFE\xFF\0<\0?\0\n"sv, RewriteVerdict::NotUtf8, ""sv},
    {"overlong form", "<?xml?>\n\xC0\xBC\n</xmlFile>\n"sv, RewriteVerdict::NotUtf8, ""sv},
    {"surrogate", "<?xml?>\n\xED\xA0\x80\n</xmlFile>\n"sv, RewriteVerdict::NotUtf8, ""sv},
    {"cut-off sequence", "<?xml?>\n</xmlFile>\n\xE2\x82"sv, RewriteVerdict::NotUtf8, ""sv},
};

// Every case on every scan path this processor runs.
class RewriteTest : public testing::TestWithParam<std::tuple<TextScanPath, RewriteCase>> {};

// Runs once for each pair of scan path and row. The verdict is asserted first, since the result
// buffer has a promised content just when the verdict is Rewritten.
TEST_P(RewriteTest, GivesTheExpectedBytes) {
    const auto& [path, c] = GetParam();
    ByteBuffer result;
    ASSERT_EQ(RewriteQuestionText(c.input, result, path), c.verdict);
    if (c.verdict == RewriteVerdict::Rewritten) {
        EXPECT_EQ(std::string(result.view()), std::string(kBom) + std::string(c.output));
    }
}

// A converted file keeps its picture lines and gains no more; once its empty
// lines are normalised a further rewrite changes nothing.
TEST(RewriteStabilityTest, ASecondRewriteIsFinal) {
    // The second result is compared with the third, not the first with the second, because one
    // rewrite may not be enough. A CR LF file keeps three empty lines in a row but comes out with
    // LF ends; the next rewrite sees an LF file and makes them one. From then on nothing may
    // change.
    for (const RewriteCase& c : kRewriteCases) {
        if (c.verdict != RewriteVerdict::Rewritten) continue;
        ByteBuffer once, twice, thrice;
        ASSERT_EQ(RewriteQuestionText(c.input, once), RewriteVerdict::Rewritten) << c.name;
        ASSERT_EQ(RewriteQuestionText(once.view(), twice), RewriteVerdict::Rewritten) << c.name;
        ASSERT_EQ(RewriteQuestionText(twice.view(), thrice), RewriteVerdict::Rewritten) << c.name;
        EXPECT_EQ(std::string(thrice.view()), std::string(twice.view())) << c.name;
    }
}

// Combine pairs each available path with each row, so a new row is tested on all paths without
// further code.
INSTANTIATE_TEST_SUITE_P(Cases, RewriteTest,
                         testing::Combine(testing::ValuesIn(AvailableTextScanPaths()),
                                          testing::ValuesIn(kRewriteCases)),
                         [](const testing::TestParamInfo<RewriteTest::ParamType>& info) {
                             // The path's name comes first because each row appears once per path,
                             // and googletest needs every name in a suite to be unique.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    TestNameOf(std::get<1>(info.param).name);
                         });

// Texts pieced together from what the line logic and the UTF-8 check turn
// on, long enough to cross many blocks of the vector scan at every offset:
// each path must give the scalar path's verdict and bytes.
TEST(ScanPathTest, EveryPathAgreesWithTheScalarOne) {
    // The line end stands twice to be drawn twice as often. Cut-off marks such as "<Sub" or "</xm"
    // look like the start of a real mark and must not be taken for one. The last byte sequences
    // are all valid UTF-8, some at the edge of what is allowed: E0 A0 80 is the lowest three-byte
    // form, ED 9F BF the last before the surrogates, F4 8F BF BF the highest code point.
    const std::string_view kPieces[] = {
        "\n",
        "\n",
        "\r\n",
        "\r",
        "\n\n\n",
        "<",
        "</",
        "<S",
        "<Q",
        "</x",
        "</S",
        "<Sub",
        "<Qu",
        "</xm",
        "</Se",
        "</Stem>",
        "<Subtype>TEXT_QST</Subtype>",
        "<QuestionID>Ab9</QuestionID>",
        "</Segment>",
        "</xmlFile>",
        "<Answer>plain words here</Answer>",
        "abcdefghijklmnopqrstuvwxyz",
        "\xC3\xA9",
        "\xCE\xBB",
        "\xE6\x97\xA5",
        "\xF0\x9F\x98\x80",
        "\xEF\xBB\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xF4\x8F\xBF\xBF",
    };
    // Mostly the near neighbours of the valid edges above: E0 9F 80 is overlong, ED A0 80 the
    // first surrogate, F4 90 80 80 just past the highest code point. The zero byte is valid UTF-8
    // but ends the text; it needs an explicit length, as the literal alone would give an empty
    // view.
    const std::string_view kFaults[] = {"\xC3",
                                        "\x80",
                                        "\xE0\x9F\x80",
                                        "\xED\xA0\x80",
                                        "\xF0\x8F\x80\x80",
                                        "\xF4\x90\x80\x80",
                                        "\xC1\xBF",
                                        "\xF5",
                                        std::string_view("\0", 1)};
    // The first entry is used as the scalar path below, so the order of this list matters to the
    // test.
    const std::vector<TextScanPath> paths = AvailableTextScanPaths();
    std::mt19937 random(13);
    for (int round = 0; round < 3000; ++round) {
        std::string text = "<?xml?>\n";
        // From 0 to 119 pieces, so a text may also be no more than its first line.
        size_t pieces = random() % 120;
        for (size_t i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
        // About one round in four gets a fault. The + 1 lets it land after the last byte as well,
        // and it may also split a mark or a multi-byte character.
        if (random() % 4 == 0)
            text.insert(random() % (text.size() + 1), kFaults[random() % std::size(kFaults)]);
        // Added after the fault, so this closing line is never damaged itself. The leading LF
        // keeps it off the last piece's line. Rounds without it can still be closed by a
        // "</xmlFile>" drawn among the pieces.
        if (random() % 2 == 0) text += "\n</xmlFile>\n";
        ByteBuffer expected;
        RewriteVerdict verdict = RewriteQuestionText(text, expected, paths[0]);
        bool converted = IsInConvertedForm(text, paths[0]);
        // The raw text never starts with a byte-order mark, which the quick test requires, so
        // asking about it alone would compare one refusal with another. The rewritten text has the
        // mark and may be accepted.
        bool convertedOnce = IsInConvertedForm(expected.view(), paths[0]);
        for (const TextScanPath& path : paths) {
            ByteBuffer result;
            ASSERT_EQ(RewriteQuestionText(text, result, path), verdict) << path.name << " " << text;
            // Without a rewrite there is no output to hold the paths to, so agreement on the
            // verdict is enough.
            if (verdict == RewriteVerdict::Rewritten) {
                ASSERT_EQ(result.view(), expected.view()) << path.name << " " << text;
            }
            ASSERT_EQ(IsInConvertedForm(text, path), converted) << path.name << " " << text;
            ASSERT_EQ(IsInConvertedForm(expected.view(), path), convertedOnce) << path.name;
        }
    }
}

// Every path finds a byte where memchr does: at any offset and length, in
// the vector steps and in the bytes after the last of them.
TEST(ScanPathTest, EveryPathFindsTheFirstByteAsMemchrDoes) {
    // Runs findByte and memchr on the same bytes and compares the pointers, so a missing byte must
    // give null and an empty range must too.
    std::mt19937 random(7);
    std::string text(300, '\0');
    // The literal holds seven characters, one of them a zero, and % 7 keeps its closing zero from
    // being drawn as an eighth.
    for (char& c : text) c = static_cast<char>("ab\n_F\0\xC3"[random() % 7]);
    for (const TextScanPath& path : AvailableTextScanPaths()) {
        // Starts 0 to 69 shift the data through more than 64 successive addresses, so each
        // alignment up to 64 bytes occurs.
        for (size_t start = 0; start < 70; ++start) {
            // Lengths grow by one up to 8, then faster: 10, 12, 14, 16, 19, 22. Short ranges are
            // thus covered closely and long ones at a bearable cost.
            for (size_t size = 0; start + size <= text.size(); size += 1 + size / 8) {
                // 'z' is never in the text and tests the search that fails. '\xC3' is negative
                // where char is signed, and '\0' must be found like any other byte instead of
                // ending the search.
                for (char byte : {'\n', '_', 'F', '\0', '\xC3', 'z'}) {
                    const char* data = text.data() + start;
                    ASSERT_EQ(path.findByte(data, size, byte), std::memchr(data, byte, size))
                        << path.name << " from " << start << ", " << size << " bytes";
                }
            }
        }
    }
}

// The quick look never calls a file converted that the rewrite would change.
class ConvertedFormTest : public testing::TestWithParam<TextScanPath> {};

// The rule runs one way: a refusal is skipped here, while a claim must be borne out by a rewrite
// that returns the very same bytes, byte-order mark included.
TEST_P(ConvertedFormTest, NeverClaimsAFileTheRewriteWouldChange) {
    for (const RewriteCase& c : kRewriteCases) {
        ByteBuffer once;
        RewriteVerdict verdict = RewriteQuestionText(c.input, once);
        // Tries the row's input and what its rewrite left in the buffer, whatever the verdict was.
        for (std::string_view text : {c.input, once.view()}) {
            if (!IsInConvertedForm(text, GetParam())) continue;
            ByteBuffer again;
            ASSERT_EQ(RewriteQuestionText(text, again), RewriteVerdict::Rewritten) << c.name;
            EXPECT_EQ(again.view(), text) << c.name;
        }
        (void)verdict;
    }
}

// The test above would pass if the quick test refused everything; this one demands a yes for a
// proper converted text, then a no for texts that each break one condition.
TEST_P(ConvertedFormTest, KnowsAConvertedFileAndItsNearMisses) {
    const std::string converted =
        "\xEF\xBB\xBF<?xml?>\n<Segment>\n\n\t<Subtype>GRAPHIC_QST</Subtype>\n"
        "<QuestionID>A</QuestionID>\n\t<JPGfile>a.jpg</JPGfile>\n"
        "</Segment>\n</xmlFile>\n";
    EXPECT_TRUE(IsInConvertedForm(converted, GetParam()));
    // Proves the sample itself: the rewrite must leave it unchanged, or the yes expected above
    // would be wrong.
    ByteBuffer again;
    ASSERT_EQ(RewriteQuestionText(converted, again), RewriteVerdict::Rewritten);
    EXPECT_EQ(again.view(), converted);

    // The zero-byte text gives its length, 23, as 3 for the mark, 8 for the first line, 11 for the
    // closing line and 1 for the zero, which would otherwise be lost.
    const std::pair<const char*, std::string> kNearMisses[] = {
        {"no byte-order mark", converted.substr(3)},
        {"a CR", "\xEF\xBB\xBF<?xml?>\r\n</xmlFile>\n"},
        {"two empty lines", "\xEF\xBB\xBF<?xml?>\n<a>\n\n\n</xmlFile>\n"},
        {"a text question", "\xEF\xBB\xBF<?xml?>\n<Subtype>TEXT_QST</Subtype>\n</xmlFile>\n"},
        {"a line after the closing one", "\xEF\xBB\xBF<?xml?>\n</xmlFile>\nmore\n"},
        {"no final LF", "\xEF\xBB\xBF<?xml?>\n</xmlFile>"},
        {"closing mark only in the first line", "\xEF\xBB\xBF</xmlFile>\n"},
        {"a zero byte", std::string("\xEF\xBB\xBF<?xml?>\n</xmlFile>\n\0", 23)},
        {"not UTF-8", "\xEF\xBB\xBF<?xml?>\ncaf\xE9\n</xmlFile>\n"},
    };
    for (const auto& [name, text] : kNearMisses) {
        EXPECT_FALSE(IsInConvertedForm(text, GetParam())) << name;
    }
}

// What converted text may not hold, at every offset across the first
// blocks and the text's last one, whole or cut short: each path must see it
// as the scalar path does.
TEST_P(ConvertedFormTest, SeesWhatDoesNotBelongAtEveryOffset) {
    // "\xC3" and "\xE6\x97" are sequences cut short, since an LF always follows the inserted
    // fault.
    const std::string_view kFaults[] = {
        "\r", "\n\n\n", std::string_view("\0", 1), "\xC3", "\xE6\x97", "\xED\xA0\x80", "TEXT_QST"};
    // When the parameter is this same path, the comparison is with itself and proves nothing; the
    // other paths carry the test.
    const TextScanPath scalar = AvailableTextScanPaths()[0];
    for (std::string_view fault : kFaults) {
        for (size_t at = 3; at < 200; ++at) {
            // After the fault come an LF, the tail and the 12 bytes of "\n</xmlFile>\n", so it
            // ends 13, 14, 15 or 83 bytes before the end of the text.
            for (size_t tail : {0, 1, 2, 70}) {
                std::string text = "\xEF\xBB\xBF" + std::string(at - 3, 'a') + "\n";
                // The text built so far is the mark, at - 3 letters and an LF at index at, so the
                // fault goes in just before that LF, at the end of the first line.
                text.insert(at, fault);
                text += std::string(tail, 'b') + "\n</xmlFile>\n";
                // Asks for agreement, not for a refusal: the rewrite never examines the first line
                // for marks, so a TEXT_QST there need not rule a file out.
                ASSERT_EQ(IsInConvertedForm(text, GetParam()), IsInConvertedForm(text, scalar))
                    << testing::PrintToString(text);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConvertedFormTest, testing::ValuesIn(AvailableTextScanPaths()),
                         [](const testing::TestParamInfo<TextScanPath>& info) {
                             // Used as the test's name unchanged, so a path's name must be unique
                             // and fit for a googletest name.
                             return std::string(info.param.name);
                         });

// A lone CR vanishes here without leaving a line end, unlike in the rewrite, where text after a CR
// starts a new line. The sample has CRs at the start, before an LF and doubled at the end.
TEST(StripCarriageReturnsTest, RemovesEveryCr) {
    ByteBuffer out;
    StripCarriageReturns("\ra\r\nb\r\r"sv, out);
    EXPECT_EQ(out.view(), "a\nb"sv);
}

}  // namespace
