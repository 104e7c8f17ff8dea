#include "convert/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes of a word, in memory order, come before its first one with
// the high bit set; `high` holds only those high bits.
size_t AsciiBytesBefore(uint64_t high) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<size_t>(__builtin_ctzll(high)) / 8;
#else
    unsigned char bytes[8];
    std::memcpy(bytes, &high, 8);
    size_t i = 0;
    while (bytes[i] == 0) ++i;
    return i;
#endif
}

// Length of the well-formed sequence that starts at `p`, or 0 when it is not one.
// The bounds of the second byte follow the table of RFC 3629, section 4.
size_t SequenceLength(const unsigned char* p, size_t left) {
    unsigned char lead = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(p[i])) return 0;
    }
    return length;
}

}  // namespace

size_t ValidateUtf8Stretch(std::string_view text, size_t from, size_t until) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = begin + from;
    const unsigned char* stop = begin + (until < text.size() ? until : text.size());
    size_t left = text.size() - from;
    while (p < stop) {
        // Most of a course is ASCII: pass it eight bytes at a time, and in a
        // word that holds a longer sequence, the ASCII bytes before it at once.
        while (left >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            uint64_t high = word & kHighBits;
            if (high == 0) {
                p += 8;
                left -= 8;
                continue;
            }
            size_t ascii = AsciiBytesBefore(high);
            p += ascii;
            left -= ascii;
            break;
        }
        if (left == 0) break;
        if (*p < 0x80) {
            ++p;
            --left;
            continue;
        }
        size_t length = SequenceLength(p, left);
        if (length == 0) return std::string_view::npos;
        p += length;
        left -= length;
    }
    return static_cast<size_t>(p - begin);
}

bool IsValidUtf8(std::string_view text) {
    return ValidateUtf8Stretch(text, 0, text.size()) != std::string_view::npos;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
