#pragma once

// The block scan, written once over the vector operations of an instruction
// set. Included only by the file of each instruction set, which is compiled
// for it: everything here has internal linkage, so no copy built for one set
// can stand in for another's.

#include <cstdint>

#include "text_scan.h"

namespace {

// How far ahead of the block the scan asks for the text: a file too large
// for the caches comes from memory.
constexpr int kPrefetchDistance = 1024;

// Fills `events` only when `kFindEvents`. `Lanes` gives: kWidth, Vector, Load(p), and tests of
// each byte: Equal(v, byte), Greater(v, byte) (signed), And, Or of
// tests, and Mask of a test or of a vector (its bytes' high bits) as the bits of its bytes.
template <class Lanes, bool kFindEvents>
bool ScanBlocksWith(const char* data, size_t count, ScanCarry& carried, BlockMarks* marks) {
    // A copy the compiler can keep in registers: the marks written might
    // otherwise be the carry's own words.
    ScanCarry carry = carried;
    constexpr int kWidth = Lanes::kWidth;
    constexpr int kCount = 64 / kWidth;
    using Vector = typename Lanes::Vector;
    // Zero bytes are gathered over the blocks and looked for once: the
    // scan's result is spent either way when it stops at one.
    decltype(Lanes::Equal(Vector{}, '\0')) zeros{};
    // Ends the scan: false at a zero byte too.
    auto finish = [&](bool wellFormed) {
        carry.zeroByte = Lanes::Mask(zeros) != 0;
        carried = carry;
        return wellFormed && !carry.zeroByte;
    };
    for (size_t b = 0; b < count; ++b, data += 64) {
        __builtin_prefetch(data + kPrefetchDistance);
        Vector v[kCount];
        for (int i = 0; i < kCount; ++i) v[i] = Lanes::Load(data + i * kWidth);
        // Bit i of the result: `test` holds for byte i of the block.
        auto bits = [](auto test) {
            uint64_t m = 0;
            for (int i = 0; i < kCount; ++i) {
                m |= static_cast<uint64_t>(Lanes::Mask(test(i))) << (i * kWidth);
            }
            return m;
        };
        auto is = [&](char c) { return bits([&](int i) { return Lanes::Equal(v[i], c); }); };
        auto above = [&](unsigned char c) {
            return bits([&](int i) { return Lanes::Greater(v[i], static_cast<char>(c)); });
        };

        for (int i = 0; i < kCount; ++i) zeros = Lanes::Or(zeros, Lanes::Equal(v[i], '\0'));
        uint64_t lf = is('\n');
        uint64_t cr = is('\r');
        marks[b].lineFeeds = lf;
        marks[b].carriageReturns = cr;
        if (kFindEvents) {
            uint64_t markStarts = bits([&](int i) {
                Vector next = Lanes::Load(data + i * kWidth + 1);
                Vector after = Lanes::Load(data + i * kWidth + 2);
                // "<Su" and "<Qu" of <Subtype> and <QuestionID>; "</x" and "</S".
                auto named = Lanes::And(Lanes::Or(Lanes::Equal(next, 'S'), Lanes::Equal(next, 'Q')),
                                        Lanes::Equal(after, 'u'));
                auto closing =
                    Lanes::And(Lanes::Equal(next, '/'),
                               Lanes::Or(Lanes::Equal(after, 'x'), Lanes::Equal(after, 'S')));
                return Lanes::And(Lanes::Equal(v[i], '<'), Lanes::Or(named, closing));
            });
            // A CR not followed by an LF, an LF followed by another.
            uint64_t lineFeedNext = (lf >> 1) | (static_cast<uint64_t>(data[64] == '\n') << 63);
            marks[b].events = markStarts | (cr & ~lineFeedNext) | (lf & lineFeedNext);
        }

        uint64_t high = bits([&](int i) { return v[i]; });
        if ((high | carry.owed) == 0) continue;  // ASCII, nothing owed

        // Signed comparisons order the bytes from 80 to FF as unsigned ones
        // do; `high` keeps ASCII out.
        uint64_t lead = high & above(0xBF);
        uint64_t lead3 = high & above(0xDF);
        uint64_t continuation = high & ~lead;
        uint64_t error = lead & ~above(0xC1);  // C0 and C1 begin only overlong forms
        uint64_t lead4 = 0;
        uint64_t bounds = carry.atLeastA0 | carry.atMost9F | carry.atLeast90 | carry.atMost8F;
        if ((lead3 | bounds) != 0) {
            lead4 = high & above(0xEF);
            error |= high & above(0xF4);  // beyond U+10FFFF
            uint64_t e0 = is('\xE0'), ed = is('\xED'), f0 = is('\xF0'), f4 = is('\xF4');
            uint64_t above9F = high & above(0x9F);
            uint64_t above8F = high & above(0x8F);
            error |= ((e0 << 1) | carry.atLeastA0) & ~above9F;  // overlong below U+0800
            error |= ((ed << 1) | carry.atMost9F) & above9F;    // surrogates
            error |= ((f0 << 1) | carry.atLeast90) & ~above8F;  // overlong below U+10000
            error |= ((f4 << 1) | carry.atMost8F) & above8F;    // beyond U+10FFFF
            carry.atLeastA0 = e0 >> 63;
            carry.atMost9F = ed >> 63;
            carry.atLeast90 = f0 >> 63;
            carry.atMost8F = f4 >> 63;
        }
        // Every continuation byte is owed by a lead before it, and every byte
        // owed is one.
        uint64_t owed = (lead << 1) | (lead3 << 2) | (lead4 << 3) | carry.owed;
        error |= owed ^ continuation;
        carry.owed = (lead >> 63) | (lead3 >> 62) | (lead4 >> 61);
        // A zero byte ends the text before what is not UTF-8 counts.
        if (error != 0) return finish(false);
    }
    return finish(true);
}

// memchr's work, 64 bytes a step.
template <class Lanes>
const char* FindByteWith(const char* data, size_t size, char byte) {
    constexpr int kWidth = Lanes::kWidth;
    const char* end = data + size;
    for (; end - data >= 64; data += 64) {
        uint64_t hits = 0;
        for (int i = 0; i < 64 / kWidth; ++i) {
            hits |= static_cast<uint64_t>(
                        Lanes::Mask(Lanes::Equal(Lanes::Load(data + i * kWidth), byte)))
                    << (i * kWidth);
        }
        if (hits != 0) return data + __builtin_ctzll(hits);
    }
    for (; data != end; ++data) {
        if (*data == byte) return data;
    }
    return nullptr;
}

}  // namespace
