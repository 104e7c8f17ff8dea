#include "tools/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kEvery = std::chrono::milliseconds(100);
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of UTF-8 text, one column each; reports escape everything else.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (char c : text) columns += IsContinuationByte(c) ? 0 : 1;
    return columns;
}

// `text` cut from the left to at most `columns` characters, "…" standing for what went.
std::string ShortenedFromLeft(const std::string& text, size_t columns) {
    size_t have = Columns(text);
    if (have <= columns) return text;
    if (columns == 0) return std::string();
    // Drop characters from the front until the rest and the ellipsis fit.
    size_t drop = have - (columns - 1);
    size_t at = 0;
    while (drop > 0 && at < text.size()) {
        ++at;
        while (at < text.size() && IsContinuationByte(text[at])) ++at;
        --drop;
    }
    return kEllipsis + text.substr(at);
}

}  // namespace

ProgressLine::ProgressLine(Console& console, bool on)
    : console_(console), on_(on && console.IsTerminal(Console::Err)) {}

void ProgressLine::FolderListed(const PathText& folder) {
    if (!on_) return;
    ++folders_;
    current_ = folder;
    DrawIfDue();
}

void ProgressLine::QuestionFileDone() {
    if (!on_) return;
    ++files_;
    DrawIfDue();
}

void ProgressLine::Clear() {
    if (shownColumns_ == 0) return;
    console_.Write(Console::Err, "\r" + std::string(shownColumns_, ' ') + "\r");
    shownColumns_ = 0;
}

void ProgressLine::DrawIfDue() {
    Clock::time_point now = Clock::now();
    if (now - start_ < kFirstAfter || (shownColumns_ != 0 && now - drawn_ < kEvery)) return;
    drawn_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    char counts[120];
    std::snprintf(counts, sizeof counts, "%lu question %s, %lu %s, %.0f files/s  ", files_,
                  files_ == 1 ? "file" : "files", folders_, folders_ == 1 ? "folder" : "folders",
                  files_ / seconds);
    // One column short of the width: a line that fills it would wrap on some terminals.
    size_t width = static_cast<size_t>(console_.Width(Console::Err));
    size_t room = width > 1 ? width - 1 : 0;
    std::string line = counts;
    if (line.size() >= room) {
        line.resize(room);  // the counts are ASCII
    } else {
        line += ShortenedFromLeft(PathForReport(current_), room - line.size());
    }
    size_t columns = Columns(line);
    std::string text = "\r" + line;
    if (columns < shownColumns_) text += std::string(shownColumns_ - columns, ' ');
    console_.Write(Console::Err, text);
    shownColumns_ = std::max(columns, shownColumns_);
}
