// libFuzzer target of PathForReport, the form of a path in a report's line:
// whatever the name's bytes, the report is UTF-8 of one line that sends no
// codes to a terminal, and each escape in it means what it says, so that
// the name can be read back from it byte for byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/files/path_text.h"
#include "convert/text/utf8.h"

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "path_report_fuzzer: %s\n", what);
        std::abort();
    }
}

unsigned HexValue(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) {
        bool digit = c >= '0' && c <= '9';
        Require(digit || (c >= 'a' && c <= 'f'), "an escape that is not hexadecimal");
        value = value * 16 + static_cast<unsigned>(digit ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// The name a report's form stands for.
std::string ReadBack(std::string_view shown) {
    std::string name;
    for (size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] != '\\') {
            name += shown[at];
            continue;
        }
        Require(at + 1 < shown.size(), "a backslash at the end");
        char kind = shown[++at];
        if (kind == '\\' || kind == 'n' || kind == 't' || kind == 'r') {
            name += kind == '\\' ? '\\' : kind == 'n' ? '\n' : kind == 't' ? '\t' : '\r';
        } else if (kind == 'x') {
            Require(at + 2 < shown.size(), "a byte's escape cut off");
            name += static_cast<char>(HexValue(shown.substr(at + 1, 2)));
            at += 2;
        } else {
            // Natively only the C1 controls, which are UTF-8 characters of two bytes.
            Require(kind == 'u' && at + 4 < shown.size(), "an unknown escape");
            unsigned c = HexValue(shown.substr(at + 1, 4));
            Require(c >= 0x80 && c <= 0x9F, "a character escaped that needs none");
            name += static_cast<char>(0xC0 | (c >> 6));
            name += static_cast<char>(0x80 | (c & 0x3F));
            at += 4;
        }
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string shown = PathForReport(path);
    Require(IsValidUtf8(shown), "a report that is not UTF-8");
    for (size_t at = 0; at < shown.size(); ++at) {
        unsigned char byte = static_cast<unsigned char>(shown[at]);
        Require(byte >= 0x20 && byte != 0x7F, "a control in a report");
        Require(!(byte == 0xC2 && static_cast<unsigned char>(shown[at + 1]) <= 0x9F),
                "a C1 control in a report");
    }
    Require(ReadBack(shown) == path, "a report that reads back as another name");
    return 0;
}
