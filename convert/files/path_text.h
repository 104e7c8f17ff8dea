#pragma once

#include <string>
#include <string_view>

// A file-system path in the platform's own form: UTF-16 on Windows, bytes on POSIX.
#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr PathChar kPathSeparator = L'\\';
#else
using PathChar = char;
inline constexpr PathChar kPathSeparator = '/';
#endif
using PathText = std::basic_string<PathChar>;

// Whether `c` separates a path's names: on Windows '/' does too.
inline constexpr bool IsPathSeparator(PathChar c) { return c == '/' || c == kPathSeparator; }

// Joins a name to a folder path with one separator.
PathText JoinPath(const PathText& folder, const PathText& name);

// Appends an ASCII suffix, such as "_temp".
PathText AppendToPath(const PathText& path, std::string_view asciiSuffix);

// UTF-8 form of a path, for messages.
std::string PathToUtf8(const PathText& path);

// UTF-8 form of a path for a report of one line: control characters, and what
// is not a character (bytes that are not UTF-8, lone surrogates), escaped as
// \n, \x1b, \xff or \ud800, so that a name can neither pose as two lines
// nor send codes to a terminal. On POSIX a backslash in a name is doubled,
// so that no name reads as an escape.
std::string PathForReport(const PathText& path);

// Path from UTF-8 text, for command lines and tests.
PathText PathFromUtf8(std::string_view text);
