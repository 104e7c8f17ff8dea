#include "convert/files/mount_table.h"

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A field as the kernel escapes it: a space, a tab, a newline and a
// backslash as a backslash and three octal digits.
std::string Unescaped(std::string_view field) {
    std::string text;
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size() && IsOctal(field[at + 1]) &&
            IsOctal(field[at + 2]) && IsOctal(field[at + 3])) {
            text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                      (field[at + 3] - '0'));
            at += 3;
        } else {
            text += field[at];
        }
    }
    return text;
}

// The fields of a line, split at single spaces.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t at = 0; at <= line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text) {
    std::vector<MountEntry> entries;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string_view> fields = Fields(text.substr(at, end - at));
        at = end + 1;
        // The optional fields end at a lone "-"; the type follows it.
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (separator + 1 >= fields.size()) continue;
        entries.push_back(MountEntry{std::string(fields[2]), Unescaped(fields[4]),
                                     std::string(fields[separator + 1])});
    }
    return entries;
}
