/*
 * Builds, converts and prints file-system paths, with one set of bodies for Windows' UTF-16 and
 * one for POSIX bytes. Both report forms take a path apart into code points, escape what is no
 * character themselves, and hand the rest to one shared routine that escapes controls and writes
 * UTF-8. The plain conversions escape nothing, so their text may still hold a newline.
 */
#include "convert/files/path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>

#include "convert/text/utf8.h"

namespace {

PathText Widen(std::string_view ascii) { return PathText(ascii.begin(), ascii.end()); }

// The buffer fits the longest escape used, a backslash, u and four hex digits with the terminator
// (7 of 8 bytes); callers keep `value` within 16 bits.
void AppendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

// One character of a report: controls escaped, anything else as UTF-8.
void AppendForReport(std::string& out, char32_t c) {
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
        AppendEscape(out, "\\x%02x", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
        AppendEscape(out, "\\u%04x", static_cast<unsigned>(c));  // the C1 controls
    } else {
        AppendUtf8(out, c);
    }
}

#ifndef _WIN32
// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t CharacterLength(std::string_view text) {
    // `text` must not be empty. The lead byte only proposes a length: a stray continuation byte
    // such as 0x80 proposes 2 and is left to IsValidUtf8 to refuse, and a character cut off by the
    // end of the text gives 0.
    unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size() || !IsValidUtf8(text.substr(0, length))) return 0;
    return length;
}

// Takes exactly one character that CharacterLength has accepted, since nothing is checked here: C3
// A9 gives 0x03 << 6 | 0x29 = 0xE9.
char32_t DecodeCharacter(std::string_view text) {
    auto byte = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    switch (text.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}
#endif

}  // namespace

PathText JoinPath(const PathText& folder, const PathText& name) {
    PathText joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined += folder;
    // A root ("/", "V:\", "\\?\V:\") ends with its separator already: a
    // second one would name an empty folder, which Windows refuses in a
    // "\\?\" path, and every report would show it.
    if (folder.empty() || !IsPathSeparator(folder.back())) joined += kPathSeparator;
    joined += name;
    return joined;
}

PathText AppendToPath(const PathText& path, std::string_view asciiSuffix) {
    return path + Widen(asciiSuffix);
}

#ifdef _WIN32

std::string PathToUtf8(const PathText& path) {
    if (path.empty()) return {};
    // The first call only measures. With the length passed explicitly no terminator is counted, so
    // the string gets exactly the converted bytes; a length of 0 would be an error, hence the
    // early return.
    int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::string PathForReport(const PathText& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char32_t c = path[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair and steps over its low half: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendEscape(out, "\\u%04x", static_cast<unsigned>(c));
            continue;
        }
        AppendForReport(out, c);
    }
    return out;
}

PathText PathFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    PathText path(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), path.data(), size);
    return path;
}

#else

std::string PathToUtf8(const PathText& path) { return path; }
PathText PathFromUtf8(std::string_view text) { return PathText(text); }

std::string PathForReport(const PathText& path) {
    std::string out;
    out.reserve(path.size());
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t length = CharacterLength(rest);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: FF 41 is
            // reported as \xff and then A. The cast to unsigned char keeps a negative char from
            // being widened to eight hex digits.
            AppendEscape(out, "\\x%02x", static_cast<unsigned char>(rest[0]));
            length = 1;
        } else if (rest[0] == '\\') {
            // A name here may hold a backslash: doubled, so that an escape in
            // a report always means what it says (Windows' names hold none).
            out += "\\\\";
        } else {
            AppendForReport(out, DecodeCharacter(rest.substr(0, length)));
        }
        rest.remove_prefix(length);
    }
    return out;
}

#endif
