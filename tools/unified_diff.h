#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "convert/text/rewrite_trace.h"

// `name` as a diff's headers give it: as it is, or, where it holds a space,
// a control character, a quote, a backslash or bytes that are not UTF-8, in
// double quotes with C's escapes, as git writes such a name. GNU patch and
// git apply read both forms. Controls are escaped in either, so that no
// name sends codes to a terminal.
std::string QuotedForDiff(std::string_view name);

// The changes from `before` to `after`, a rewrite's result whose lines came
// from where `trace` says, as a unified diff with three lines of context,
// both headers naming `name` (as QuotedForDiff gives it). A line of `after`
// is the line of `before` it was taken from when the two are the same;
// every other line was added, and every line of `before` that no line was
// taken from whole was removed. Lines are compared without the CR before
// their LF, and without a byte-order mark where one side alone has it: a
// change of line ends or of the mark is said once, in a line before the
// headers, where patch tools pass over it, and not shown on every line. A
// file with no other change has that line and its headers alone. Nothing
// when the bytes are the same. `colour`: git's colours, as escape sequences
// for a terminal. Given to `write` a piece of whole lines at a time, so that
// the diff of a large file is never held whole.
void WriteUnifiedDiff(std::string_view name, std::string_view before, std::string_view after,
                      const RewriteTrace& trace, bool colour,
                      const std::function<void(std::string_view)>& write);
