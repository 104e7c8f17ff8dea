#pragma once

#include <string>
#include <string_view>

// True when `text` is well-formed UTF-8 as RFC 3629 defines it: no overlong
// forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool IsValidUtf8(std::string_view text);

// Checks `text` from `from` on, at least as far as `until` and on to the end
// of the character that `until` falls in. Returns where it stopped, or npos
// at an ill-formed sequence. Lets a long text be checked a stretch at a
// time, just ahead of its other use, while the stretch is still in cache.
size_t ValidateUtf8Stretch(std::string_view text, size_t from, size_t until);

// Appends the UTF-8 form of `c`, a code point (or, for a form that keeps
// every UTF-16 unit, a lone surrogate, encoded as a character would be).
void AppendUtf8(std::string& out, char32_t c);
