#pragma once

#include <string>
#include <string_view>

// The changes from `before` to `after`, one file's bytes, as a unified diff
// with three lines of context, both headers naming `path`. Lines are compared
// without their CR and without a byte-order mark, so that a change of line
// ends or an added mark is said once, in a line after the headers, and not
// shown on every line; a file with no other change has that line and no hunk.
// Empty when the bytes are the same. `colour`: git's colours, as escape
// sequences for a terminal.
std::string UnifiedDiff(std::string_view path, std::string_view before, std::string_view after,
                        bool colour);
