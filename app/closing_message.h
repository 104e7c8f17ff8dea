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

// "utility completed", and when the run left anything as it was, an empty
// line, a heading that counts them, the first of them one a line ("path:
// reason", the path relative to `chosenFolder` when it lies below it) and
// "… and M more" for the rest.
std::wstring ClosingMessageText(const std::wstring& chosenFolder,
                                const std::vector<LeftEntry>& named,
                                const ConversionCounts& counts);

// `path` relative to `folder` when it lies below it, else whole; with
// backslashes, as Windows shows paths.
std::wstring ShownPath(const std::wstring& folder, const std::wstring& path);
