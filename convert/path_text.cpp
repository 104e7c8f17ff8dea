/*
 * Builds paths and converts them to and from UTF-8, through the wide-character API on Windows and
 * byte for byte elsewhere.
 */
#include "path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Widens char by char without decoding, so only ASCII survives on Windows.
PathText Widen(std::string_view ascii) { return PathText(ascii.begin(), ascii.end()); }

}  // namespace

// The separator is added unconditionally: an empty folder gives a path that starts with it.
PathText JoinPath(const PathText& folder, const PathText& name) {
    PathText joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined += folder;
    joined += kPathSeparator;
    joined += name;
    return joined;
}

PathText AppendToPath(const PathText& path, std::string_view asciiSuffix) {
    return path + Widen(asciiSuffix);
}

#ifdef _WIN32

std::string PathToUtf8(const PathText& path) {
    // The API rejects a length of zero.
    if (path.empty()) return {};
    // Without a buffer, this call only measures; the explicit length keeps a terminator out of the
    // count.
    int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

PathText PathFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    // Counts UTF-16 units: a four-byte character gives two.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    PathText path(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), path.data(), size);
    return path;
}

#else

// Bytes pass unchecked, valid UTF-8 or not.
std::string PathToUtf8(const PathText& path) { return path; }
PathText PathFromUtf8(std::string_view text) { return PathText(text); }

#endif
