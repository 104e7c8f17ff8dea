#include "tools/unified_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

constexpr size_t kContext = 3;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line, compared without its line end; `ended` keeps a last line
// without one apart, as diff does.
struct Line {
    std::string_view text;
    bool ended;
    bool operator==(const Line& other) const { return ended == other.ended && text == other.text; }
};

struct SplitText {
    std::vector<Line> lines;
    bool mark = false;  // began with a byte-order mark
    bool crLf = false;  // some line ended in CR LF
};

SplitText Split(std::string_view bytes) {
    SplitText split;
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        split.mark = true;
        bytes.remove_prefix(kByteOrderMark.size());
    }
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            split.lines.push_back({bytes, false});
            break;
        }
        std::string_view text = bytes.substr(0, end);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
            split.crLf = true;
        }
        split.lines.push_back({text, true});
        bytes.remove_prefix(end + 1);
    }
    return split;
}

// What changed besides the lines, in words; empty when nothing did.
std::string OtherChanges(const SplitText& before, const SplitText& after) {
    std::string said;
    auto say = [&said](const char* change) {
        said += (said.empty() ? "" : "; ") + std::string(change);
    };
    if (before.crLf && !after.crLf) say("line ends CR LF to LF");
    if (!before.crLf && after.crLf) say("line ends LF to CR LF");
    if (!before.mark && after.mark) say("byte-order mark added");
    if (before.mark && !after.mark) say("byte-order mark removed");
    return said;
}

// git's colours for the parts of a diff.
struct Paint {
    bool on;
    std::string Line(const char* colour, const std::string& text) const {
        return on ? colour + text + "\x1B[m\n" : text + "\n";
    }
};
constexpr const char* kBold = "\x1B[1m";
constexpr const char* kCyan = "\x1B[36m";
constexpr const char* kRed = "\x1B[31m";
constexpr const char* kGreen = "\x1B[32m";

using Edits = std::vector<std::pair<Line, dtl::elemInfo>>;

bool IsChange(const Edits& edits, size_t at) { return edits[at].second.type != dtl::SES_COMMON; }

// "-a,b" as diff writes a range: the count left out when it is 1, and an
// empty range placed after the line before it.
std::string Range(char sign, size_t linesBefore, size_t count) {
    std::string range = sign + std::to_string(count == 0 ? linesBefore : linesBefore + 1);
    return count == 1 ? range : range + "," + std::to_string(count);
}

std::string Hunk(const Edits& edits, size_t start, size_t stop, size_t beforeLines,
                 size_t afterLines, const Paint& paint) {
    size_t removed = 0;
    size_t added = 0;
    std::string body;
    for (size_t at = start; at < stop; ++at) {
        const Line& line = edits[at].first;
        dtl::edit_t type = edits[at].second.type;
        std::string text = std::string(1, type == dtl::SES_ADD      ? '+'
                                          : type == dtl::SES_DELETE ? '-'
                                                                    : ' ') +
                           std::string(line.text);
        if (type != dtl::SES_ADD) ++removed;
        if (type != dtl::SES_DELETE) ++added;
        body += type == dtl::SES_COMMON ? text + "\n"
                                        : paint.Line(type == dtl::SES_ADD ? kGreen : kRed, text);
        if (!line.ended) body += "\\ No newline at end of file\n";
    }
    std::string header =
        "@@ " + Range('-', beforeLines, removed) + " " + Range('+', afterLines, added) + " @@";
    return paint.Line(kCyan, header) + body;
}

// The edits in hunks: each change with the context around it, changes
// closer than twice the context in one hunk.
std::string Hunks(const Edits& edits, const Paint& paint) {
    std::string hunks;
    size_t beforeLines = 0;  // lines of each side before `at`
    size_t afterLines = 0;
    size_t at = 0;
    auto passOver = [&](size_t to) {
        for (; at < to; ++at) {
            if (edits[at].second.type != dtl::SES_ADD) ++beforeLines;
            if (edits[at].second.type != dtl::SES_DELETE) ++afterLines;
        }
    };
    for (;;) {
        size_t change = at;
        while (change < edits.size() && !IsChange(edits, change)) ++change;
        if (change == edits.size()) return hunks;
        passOver(change > at + kContext ? change - kContext : at);
        size_t end = change;
        for (;;) {
            while (end < edits.size() && IsChange(edits, end)) ++end;
            size_t next = end;
            while (next < edits.size() && !IsChange(edits, next) && next - end <= 2 * kContext) {
                ++next;
            }
            bool closeEnough =
                next < edits.size() && IsChange(edits, next) && next - end <= 2 * kContext;
            if (!closeEnough) break;
            end = next;
        }
        size_t stop = std::min(edits.size(), end + kContext);
        hunks += Hunk(edits, at, stop, beforeLines, afterLines, paint);
        passOver(stop);
    }
}

}  // namespace

std::string UnifiedDiff(std::string_view path, std::string_view before, std::string_view after,
                        bool colour) {
    if (before == after) return std::string();
    Paint paint{colour};
    SplitText old = Split(before);
    SplitText now = Split(after);
    std::string diff = paint.Line(kBold, "--- " + std::string(path)) +
                       paint.Line(kBold, "+++ " + std::string(path));
    std::string other = OtherChanges(old, now);
    if (!other.empty()) diff += paint.Line(kBold, other);
    // Deletions before additions within a change, as diff shows them.
    dtl::Diff<Line> lines(old.lines, now.lines, true);
    lines.compose();
    return diff + Hunks(lines.getSes().getSequence(), paint);
}
