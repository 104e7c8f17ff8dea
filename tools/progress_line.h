#pragma once

#include <chrono>
#include <string>

#include "convert/files/path_text.h"
#include "tools/console.h"

// One line on a terminal's standard error, kept up to date in place while a
// run takes longer than half a second: question files done, folders found,
// files a second and the folder being worked on, shortened to the width.
// Off, it does nothing.
class ProgressLine {
  public:
    ProgressLine(Console& console, bool on);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void FolderListed(const PathText& folder);
    void QuestionFileDone();
    // Takes the line away, before a report line and at the end; the next
    // count shows it again.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    void DrawIfDue();

    Console& console_;
    const bool on_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_;
    unsigned long files_ = 0;
    unsigned long folders_ = 0;
    PathText current_;
    size_t shownColumns_ = 0;  // 0: nothing shown
};
