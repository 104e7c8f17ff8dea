/*
 * Reads the picture names out of converted text and judges which of them can work as Windows file
 * names. FaultsOfNames takes the names in order, asks FaultOfName about each one alone, and only
 * then looks at its path length and at the names before it, so a name gets the first fault that
 * applies. The comparisons fold ASCII case only, and nothing here keeps state between calls.
 */
#include "convert/text/picture_names.h"

#include <algorithm>
#include <cstring>

#include "convert/text/line_edit.h"
#include "convert/text/utf8.h"

namespace {

using line_edit::kNone;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsForbidden(char c) {
    // Without the cast, a UTF-8 byte from 0x80 up would be negative where char is signed, and
    // would count as a control character.
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

// The devices Windows keeps a name for in every folder: "con", "com1".
bool IsDeviceName(std::string_view base) {
    for (std::string_view device : {"con", "prn", "aux", "nul"}) {
        if (IsSameNameInAnyCase(base, device)) return true;
    }
    if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
    return IsSameNameInAnyCase(base.substr(0, 3), "com") ||
           IsSameNameInAnyCase(base.substr(0, 3), "lpt");
}

}  // namespace

// The names are views into `convertedText`, so they are good only as long as its bytes are.
std::vector<std::string_view> PictureNames(std::string_view convertedText) {
    std::vector<std::string_view> names;
    for (size_t at = convertedText.find(line_edit::kPictureMark); at != kNone;
         at = convertedText.find(line_edit::kPictureMark, at)) {
        size_t start = at + line_edit::kPictureMark.size();
        size_t lineEnd = std::min(convertedText.find('\n', start), convertedText.size());
        std::string_view rest = convertedText.substr(start, lineEnd - start);
        names.push_back(rest.substr(0, rest.find(line_edit::kPictureEndMark)));
        // Going on from the line's end means a second mark on the same line gives no name.
        at = lineEnd;
    }
    return names;
}

PictureFault FaultOfName(std::string_view name) {
    if (name.empty() || IsSameNameInAnyCase(name, line_edit::kPictureExtension)) {
        return PictureFault::EmptyIdentifier;
    }
    if (std::any_of(name.begin(), name.end(), IsForbidden)) return PictureFault::ForbiddenCharacter;
    // "nul.jpg" and "com1.tar.jpg" name the device as "nul" and "com1" do.
    if (IsDeviceName(name.substr(0, name.find('.')))) return PictureFault::ReservedName;
    return PictureFault::None;
}

std::vector<PictureFault> FaultsOfNames(const std::vector<std::string>& names,
                                        size_t folderLength) {
    std::vector<PictureFault> faults;
    faults.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        PictureFault fault = FaultOfName(names[i]);
        // The folder, a separator and the name, with room for the null.
        if (fault == PictureFault::None &&
            folderLength + 1 + Utf16Length(names[i]) >= kWindowsPathLimit) {
            // With a folder of 250 units, a name of 8 makes 259 and fits; one of 9 makes 260 and
            // does not.
            fault = PictureFault::PathTooLong;
        }
        bool namedBefore = std::any_of(names.begin(), names.begin() + i, [&](const std::string& n) {
            return IsSameNameInAnyCase(n, names[i]);
        });
        if (fault == PictureFault::None && namedBefore) fault = PictureFault::Shared;
        faults.push_back(fault);
    }
    return faults;
}

bool IsSameNameInAnyCase(std::string_view one, std::string_view other) {
    // The sizes are compared first because std::equal would otherwise read past a shorter `other`.
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    while (!text.empty()) {
        auto lead = static_cast<unsigned char>(text[0]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A stray continuation byte such as 0x80 is first given length 2, fails here and is passed
        // over alone.
        if (length > text.size() || !IsValidUtf8(text.substr(0, length))) length = 1;
        // A character beyond the BMP is a surrogate pair.
        units += length == 4 ? 2 : 1;
        text.remove_prefix(length);
    }
    return units;
}
