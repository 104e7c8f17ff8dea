#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "convert/walk/conversion_tally.h"

// A question file passed over, or a folder not listed, as the closing message names it.
struct LeftEntry {
    std::wstring path;
    std::wstring reason;
};

// The closing message names at most this many; the rest it only counts.
inline constexpr size_t kNamedAtMost = 10;

// What the run walked, for a word when it found no question file there.
struct WalkedFolder {
    bool walked = false;             // false: the picker was cancelled
    bool holdsQuestionFile = false;  // the chosen folder has its own question.xml
};

// "utility completed"; below it, when the walk met no question file, a
// sentence that says so (and, when the chosen folder holds its own, that
// it is never converted); and when the run left anything as it was, an
// empty line, a heading that counts them, the first of them each as its
// path on one line (relative to `chosenFolder` when it lies below it) and
// its reason indented on the next, and "… and M more" for the rest.
std::wstring ClosingMessageText(const std::wstring& chosenFolder,
                                const std::vector<LeftEntry>& named, const ConversionCounts& counts,
                                const WalkedFolder& walked = {});

// `path` relative to `folder` when it lies below it, else whole; with
// backslashes, as Windows shows paths.
std::wstring ShownPath(const std::wstring& folder, const std::wstring& path);
