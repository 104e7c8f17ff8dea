/*
 * Checks UTF-8 validation against one table of byte sequences in two ways: directly through
 * IsValidUtf8, and through RewriteQuestionText on each available scan path. Both tests take their
 * rows from the same table, so a new row reaches both of them.
 */
#include "convert/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/text/question_rewrite.h"
#include "convert/text/scan/text_scan.h"
#include "test_tree.h"

namespace {

struct Utf8Case {
    const char* name;
    // The table uses sv literals because they keep the full length; a view made from a plain
    // pointer would end at the first zero byte of the UTF-16 rows.
    std::string_view bytes;
    bool valid;
};

using namespace std::string_view_literals;

// Limits are tested from both sides: ED 9F BF is U+D7FF and valid, while ED A0 80 would be U+D800,
// a surrogate.
const Utf8Case kUtf8Cases[] = {
    {"empty", ""sv, true},
    {"ascii", "plain <Segment> text\n"sv, true},
    {"two-byte", "caf\xC3\xA9"sv, true},
    {"three-byte", "\xE2\x82\xAC"sv, true},
    {"four-byte", "\xF0\x9F\x98\x80"sv, true},
    {"last before surrogates", "\xED\x9F\xBF"sv, true},
    {"first after surrogates", "\xEE\x80\x80"sv, true},
    {"highest code point", "\xF4\x8F\xBF\xBF"sv, true},
    {"byte-order mark", "\xEF\xBB\xBF<a>"sv, true},
    {"long ascii then two-byte", "0123456789abcdef\xC3\xA9"sv, true},
    {"overlong two-byte", "\xC0\x80"sv, false},
    {"overlong C1", "\xC1\xBF"sv, false},
    {"overlong three-byte", "\xE0\x80\x80"sv, false},
    {"overlong four-byte", "\xF0\x80\x80\x80"sv, false},
    {"high surrogate", "\xED\xA0\x80"sv, false},
    {"low surrogate", "\xED\xBF\xBF"sv, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
    {"lead F5", "\xF5\x80\x80\x80"sv, false},
    {"lead FF", "\xFF"sv, false},
    {"cut-off at end", "abc\xE2\x82"sv, false},
    {"cut-off before ascii", "\xE2\x82x"sv, false},
    {"lone continuation", "ab\x80"sv, false},
    {"latin-1", "caf\xE9 au lait"sv, false},
    {"utf-16 le mark", "\xFF\xFE<\0a\0"sv, false},
    {"utf-16 be mark", "\xFE\xFF\0<\0a"sv, false},
    {"bad byte after eight ascii", "01234567\x80"sv, false},
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ClassifiesAsRfc3629Does) {
    EXPECT_EQ(IsValidUtf8(GetParam().bytes), GetParam().valid);
}

// The rewrite checks UTF-8 as each path does; the sequences are placed at
// every offset of a vector block, so that each is also cut by a block's end.
TEST_P(Utf8Test, EveryScanPathClassifiesAlike) {
    std::string_view bytes = GetParam().bytes;
    if (bytes.find('\0') != std::string_view::npos) return;  // the rewrite stops at a zero byte
    for (const TextScanPath& path : AvailableTextScanPaths()) {
        // The prefix is 8 bytes long, so the sequence starts at bytes 8 to 147 of the text.
        for (size_t offset = 0; offset < 140; ++offset) {
            std::string text = "<?xml?>\n" + std::string(offset, 'a') + std::string(bytes);
            // With the empty end the sequence is the last thing in the text, so a cut-off one
            // meets the end of input.
            for (const std::string& end : {std::string(), std::string("\n</xmlFile>\n")}) {
                ByteBuffer result;
                bool notUtf8 =
                    RewriteQuestionText(text + end, result, path) == RewriteVerdict::NotUtf8;
                // Any verdict other than NotUtf8 counts as valid here.
                EXPECT_EQ(notUtf8, !GetParam().valid) << path.name << " at " << offset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& info) {
                             return TestNameOf(info.param.name);
                         });

}  // namespace
