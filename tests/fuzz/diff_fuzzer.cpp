// libFuzzer target of the unified diff. Its first byte chooses what the rest
// is: a question file, whose diff with its rewrite must give the rewrite
// from the file; two texts and a trace of any kind, whose diff must give
// the second from the first all the same; or a name, which QuotedForDiff
// must give as patch tools read it back. Each diff must be exactly a
// unified diff, handed on in pieces of whole lines, coloured only by
// escape sequences around its lines.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/text/question_rewrite.h"
#include "convert/text/utf8.h"
#include "patch_text.h"
#include "tools/unified_diff.h"

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "diff_fuzzer: %s\n", what);
        std::abort();
    }
}

bool Marked(std::string_view text) { return text.substr(0, 3) == patch_text::kByteOrderMark; }

std::string Diff(std::string_view before, std::string_view after, const RewriteTrace& trace,
                 bool colour) {
    std::string diff;
    WriteUnifiedDiff("f", before, after, trace, colour, [&diff](std::string_view piece) {
        Require(!piece.empty() && piece.back() == '\n', "a piece that is not whole lines");
        diff += piece;
    });
    return diff;
}

// `diff` without the colours' escape sequences, where the texts hold none.
std::string WithoutColours(std::string_view diff) {
    std::string plain;
    for (size_t at = 0; at < diff.size(); ++at) {
        if (diff[at] == '\x1B') {
            at = diff.find('m', at);
            Require(at != std::string_view::npos, "an escape sequence cut off");
            continue;
        }
        plain += diff[at];
    }
    return plain;
}

void CheckDiff(std::string_view before, std::string_view after, const RewriteTrace& trace) {
    std::string diff = Diff(before, after, trace, false);
    if (before == after) {
        Require(diff.empty(), "a diff of a file that does not change");
        return;
    }
    bool markShown = Marked(before) && Marked(after) && before.size() > 3 && after.size() > 3;
    std::optional<std::string> made =
        patch_text::Apply(diff, patch_text::AsShown(before, markShown));
    Require(made.has_value(), "the diff is no unified diff, or does not apply");
    Require(*made == patch_text::AsShown(after, markShown), "the diff gives another text");
    if (before.find('\x1B') == std::string_view::npos &&
        after.find('\x1B') == std::string_view::npos) {
        Require(WithoutColours(Diff(before, after, trace, true)) == diff,
                "the colours change the diff");
    }
}

// A question file and its rewrite, with the rewrite's own trace.
void CheckRewrite(std::string_view file) {
    ByteBuffer result;
    RewriteTrace trace;
    if (RewriteQuestionText(file, result, trace) != RewriteVerdict::Rewritten) return;
    ByteBuffer plain;
    Require(RewriteQuestionText(file, plain) == RewriteVerdict::Rewritten &&
                plain.view() == result.view(),
            "the trace changes the rewrite");
    CheckDiff(file, result.view(), trace);
}

// "BEFORE\0AFTER\0TRACE": each byte of TRACE names a line of BEFORE whose
// start (or, with its top bit, the byte after it) a line of AFTER was taken
// from, or none.
void CheckAnyTrace(std::string_view input) {
    size_t first = input.find('\0');
    if (first == std::string_view::npos) return;
    size_t second = input.find('\0', first + 1);
    if (second == std::string_view::npos) return;
    std::string_view before = input.substr(0, first);
    std::string_view after = input.substr(first + 1, second - first - 1);
    std::string_view picks = input.substr(second + 1);
    std::vector<size_t> starts;
    for (size_t at = Marked(before) ? 3 : 0; at < before.size();) {
        starts.push_back(at);
        size_t end = before.find('\n', at);
        at = end == std::string_view::npos ? before.size() : end + 1;
    }
    RewriteTrace trace;
    for (char pick : picks) {
        unsigned byte = static_cast<unsigned char>(pick);
        size_t line = byte & 0x7F;
        if (line >= starts.size()) {
            trace.Add(RewriteTrace::kMadeLine);
        } else {
            trace.Add(starts[line] + (byte >> 7));
        }
    }
    CheckDiff(before, after, trace);
}

// C's escapes read back as GNU patch and git read a quoted name.
std::string Unquoted(std::string_view quoted) {
    Require(quoted.size() >= 2 && quoted.back() == '"', "a quoted name without its quotes");
    std::string name;
    for (size_t at = 1; at + 1 < quoted.size(); ++at) {
        char c = quoted[at];
        Require(c != '"', "a quote inside a quoted name");
        if (c != '\\') {
            name += c;
            continue;
        }
        char escape = quoted[++at];
        static constexpr std::string_view kLetters = "abtnvfr\"\\";
        static constexpr std::string_view kBytes = "\a\b\t\n\v\f\r\"\\";
        size_t named = kLetters.find(escape);
        if (named != std::string_view::npos) {
            name += kBytes[named];
            continue;
        }
        Require(at + 3 < quoted.size(), "an escape cut off");
        int value = 0;
        for (size_t digit = at; digit < at + 3; ++digit) {
            Require(quoted[digit] >= '0' && quoted[digit] <= '7', "an escape that is not octal");
            value = value * 8 + (quoted[digit] - '0');
        }
        at += 2;
        name += static_cast<char>(value);
    }
    return name;
}

void CheckName(std::string_view name) {
    std::string quoted = QuotedForDiff(name);
    Require(IsValidUtf8(quoted), "a diff's header that is not UTF-8");
    for (size_t at = 0; at < quoted.size(); ++at) {
        unsigned char byte = static_cast<unsigned char>(quoted[at]);
        Require(byte >= 0x20 && byte != 0x7F, "a control in a diff's header");
        Require(!(byte == 0xC2 && at + 1 < quoted.size() &&
                  static_cast<unsigned char>(quoted[at + 1]) <= 0x9F),
                "a C1 control in a diff's header");
    }
    bool plain = quoted.empty() || quoted[0] != '"';
    if (plain) {
        Require(quoted == name, "a name changed without quotes");
        Require(quoted.find_first_of(" \\") == std::string::npos,
                "a space or a backslash unquoted");
    } else {
        Require(Unquoted(quoted) == name, "a quoted name that reads back as another");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            CheckRewrite(input);
            break;
        case 1:
            CheckAnyTrace(input);
            break;
        default:
            CheckName(input);
            break;
    }
    return 0;
}
