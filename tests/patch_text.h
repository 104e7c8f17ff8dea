#pragma once

// Applies a unified diff of one file to its text as patch does, checking
// everything the diff says on the way: for the tests and the fuzzer of the
// diff, which show that a diff gives the new text from the old.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace patch_text {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `text` as a diff shows its lines: without the CR before each LF, and
// without its byte-order mark unless `markShown` (both sides have one).
inline std::string AsShown(std::string_view text, bool markShown) {
    if (!markShown && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::string shown;
    for (size_t at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) shown += text[at];
    }
    return shown;
}

struct Line {
    std::string text;
    bool ended;
    bool operator==(const Line& other) const { return text == other.text && ended == other.ended; }
};

inline std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({std::string(text), false});
            break;
        }
        lines.push_back({std::string(text.substr(0, end)), true});
        text.remove_prefix(end + 1);
    }
    return lines;
}

// "a" or "a,b" of a hunk's header; false unless it is one.
inline bool ParseRange(std::string_view range, size_t& start, size_t& count) {
    auto number = [](std::string_view digits, size_t& value) {
        if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
            return false;
        }
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<size_t>(c - '0');
        }
        return true;
    };
    size_t comma = range.find(',');
    count = 1;
    if (comma == std::string_view::npos) return number(range, start);
    return number(range.substr(0, comma), start) && number(range.substr(comma + 1), count) &&
           count != 1;  // diff leaves a count of one out
}

// "@@ -a,b +c,d @@", its numbers.
inline bool ParseHunkHeader(std::string_view line, size_t& oldStart, size_t& oldCount,
                            size_t& newStart, size_t& newCount) {
    if (line.substr(0, 4) != "@@ -" || line.size() < 8 || line.substr(line.size() - 3) != " @@") {
        return false;
    }
    std::string_view ranges = line.substr(4, line.size() - 7);
    size_t plus = ranges.find(" +");
    if (plus == std::string_view::npos) return false;
    return ParseRange(ranges.substr(0, plus), oldStart, oldCount) &&
           ParseRange(ranges.substr(plus + 2), newStart, newCount);
}

// The text the diff makes of `text` (as AsShown gives it), or nullopt when
// the diff is not exactly a unified diff of one file, a line before its
// headers allowed, or does not apply. `name`: the name its headers give.
inline std::optional<std::string> Apply(std::string_view diff, std::string_view text,
                                        std::string* name = nullptr) {
    if (!diff.empty() && diff.back() != '\n') return std::nullopt;
    std::vector<Line> patch = Lines(diff);
    size_t at = 0;
    if (at < patch.size() && patch[at].text.rfind("--- ", 0) != 0) ++at;  // the note
    if (at + 1 >= patch.size() || patch[at].text.rfind("--- ", 0) != 0 ||
        patch[at + 1].text != "+++ " + patch[at].text.substr(4)) {
        return std::nullopt;
    }
    if (name != nullptr) *name = patch[at].text.substr(4);
    at += 2;
    std::vector<Line> old = Lines(text);
    std::vector<Line> result;
    size_t taken = 0;  // lines of `old` passed
    while (at < patch.size()) {
        size_t oldStart, oldCount, newStart, newCount;
        if (!ParseHunkHeader(patch[at++].text, oldStart, oldCount, newStart, newCount)) {
            return std::nullopt;
        }
        size_t first = oldCount == 0 ? oldStart : oldStart - 1;
        if ((oldCount > 0 && oldStart == 0) || first < taken || first > old.size()) {
            return std::nullopt;
        }
        // The new text's lines before the hunk are the old text's.
        if (result.size() + (first - taken) != (newCount == 0 ? newStart : newStart - 1)) {
            return std::nullopt;
        }
        result.insert(result.end(), old.begin() + static_cast<long>(taken),
                      old.begin() + static_cast<long>(first));
        taken = first;
        size_t removed = 0;
        size_t added = 0;
        while (at < patch.size() && (removed < oldCount || added < newCount)) {
            const std::string& line = patch[at].text;
            if (line.empty() || (line[0] != ' ' && line[0] != '-' && line[0] != '+')) break;
            Line shown{line.substr(1), true};
            if (at + 1 < patch.size() && patch[at + 1].text == "\\ No newline at end of file") {
                shown.ended = false;
                ++at;
            }
            ++at;
            if (line[0] != '+') {
                if (taken == old.size() || !(old[taken] == shown)) return std::nullopt;
                ++taken;
                ++removed;
            }
            if (line[0] != '-') {
                result.push_back(shown);
                ++added;
            }
        }
        if (removed != oldCount || added != newCount) return std::nullopt;
    }
    result.insert(result.end(), old.begin() + static_cast<long>(taken), old.end());
    std::string made;
    for (size_t i = 0; i < result.size(); ++i) {
        // Only a last line may go without its LF.
        if (!result[i].ended && i + 1 != result.size()) return std::nullopt;
        made += result[i].text + (result[i].ended ? "\n" : "");
    }
    return made;
}

}  // namespace patch_text
