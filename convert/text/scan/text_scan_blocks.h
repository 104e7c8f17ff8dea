#pragma once

// The block scans, written once over the vector operations of an instruction
// set. Included only by the file of each instruction set, which is compiled
// for it: everything here has internal linkage, so no copy built for one set
// can stand in for another's.
//
// `Lanes` gives: kWidth, Vector, Load(p), tests of each byte: Equal(v, byte),
// And, Or of tests, and Mask of a test or of a vector (its bytes' high bits)
// as the bits of its bytes; ShiftLeft(v, n) shifts 16-bit lanes, which
// brings each byte's bit 7 - n to its top; SetLowBit(v) sets each byte's bit
// 0; AddSaturated(v, n) adds to each byte, up to FF.

#include <cstdint>

#include "convert/text/scan/text_scan.h"

namespace {

// How far ahead of the block the scan asks for the text: a file too large
// for the caches comes from memory.
constexpr uintptr_t kPrefetchDistance = 1024;

// Asks for the text ahead of `data`; the address, which may lie beyond the
// text, is reached as a number: a prefetch never faults, and a pointer past
// the text would be undefined.
inline void Prefetch(const char* data) {
    __builtin_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(data) + kPrefetchDistance));
}

// The bytes of a block, loaded, and the tests of them as masks.
template <class Lanes>
struct Block {
    static constexpr int kWidth = Lanes::kWidth;
    static constexpr int kCount = static_cast<int>(kBlockSize) / kWidth;
    static_assert(kCount >= 1, "a block holds whole vectors");
    using Vector = typename Lanes::Vector;
    using Test = decltype(Lanes::Equal(Vector{}, '\0'));

    explicit Block(const char* data) {
        for (int i = 0; i < kCount; ++i) v[i] = Lanes::Load(data + i * kWidth);
    }

    // Bit i of the result: `test(j)` holds for byte i of the block, in its vector j.
    template <class TestOfVector>
    static BlockBits Bits(TestOfVector test) {
        BlockBits m = 0;
        for (int i = 0; i < kCount; ++i) {
            m |= static_cast<BlockBits>(Lanes::Mask(test(i))) << (i * kWidth);
        }
        return m;
    }
    BlockBits Is(char c) const {
        return Bits([&](int i) { return Lanes::Equal(v[i], c); });
    }
    BlockBits High() const {
        return Bits([&](int i) { return v[i]; });
    }
    // Bit `7 - n` of each byte.
    template <int n>
    BlockBits HighAfterShift() const {
        return Bits([&](int i) { return Lanes::template ShiftLeft<n>(v[i]); });
    }
    // `tests` with the bytes equal to `c` added, over all the vectors.
    Test Gather(Test tests, char c) const {
        for (int i = 0; i < kCount; ++i) tests = Lanes::Or(tests, Lanes::Equal(v[i], c));
        return tests;
    }

    Vector v[kCount];
};

// Checks the UTF-8 of one block, given what the block before left owed.
// Bytes no well-formed text holds (C0 and C1, which begin only overlong
// forms, and F5 to FF) are gathered into `invalid`, to be looked for once.
// Inlined into each scan, so the block's vectors stay in registers.
template <class Lanes>
[[gnu::always_inline]] inline bool IsWellFormedUtf8(const Block<Lanes>& block, ScanCarry& carry,
                                                    typename Block<Lanes>::Test& invalid) {
    BlockBits high = block.High();
    if ((high | carry.owed) == 0) return true;  // ASCII, nothing owed

    // A lead has its two top bits set, a lead of three or four bytes the
    // third too, one of four the fourth; a continuation byte only the first.
    BlockBits bit5 = block.template HighAfterShift<2>();
    BlockBits lead = high & block.template HighAfterShift<1>();
    BlockBits lead3 = lead & bit5;
    BlockBits continuation = high & ~lead;
    for (int i = 0; i < Block<Lanes>::kCount; ++i) {
        invalid = Lanes::Or(invalid, Lanes::Equal(Lanes::SetLowBit(block.v[i]), '\xC1'));
    }
    BlockBits lead4 = 0;
    BlockBits error = 0;
    BlockBits bounds = carry.atLeastA0 | carry.atMost9F | carry.atLeast90 | carry.atMost8F;
    if ((lead3 | bounds) != 0) {
        BlockBits bit4 = block.template HighAfterShift<3>();
        lead4 = lead3 & bit4;
        // F5 to FF, beyond U+10FFFF: only they reach FF when 10 is added.
        for (int i = 0; i < Block<Lanes>::kCount; ++i) {
            invalid = Lanes::Or(invalid, Lanes::Equal(Lanes::AddSaturated(block.v[i], 10), '\xFF'));
        }
        // The bounds of a second byte, where it is a continuation byte (a
        // byte that is not fails anyway): above 9F it has bit 5 set, above
        // 8F bit 5 or 4.
        BlockBits above9F = bit5;
        BlockBits above8F = bit5 | bit4;
        BlockBits e0 = block.Is('\xE0'), ed = block.Is('\xED');
        BlockBits f0 = block.Is('\xF0'), f4 = block.Is('\xF4');
        error |= ((e0 << 1) | carry.atLeastA0) & ~above9F;  // overlong below U+0800
        error |= ((ed << 1) | carry.atMost9F) & above9F;    // surrogates
        error |= ((f0 << 1) | carry.atLeast90) & ~above8F;  // overlong below U+10000
        error |= ((f4 << 1) | carry.atMost8F) & above8F;    // beyond U+10FFFF
        carry.atLeastA0 = e0 >> (kBlockSize - 1);
        carry.atMost9F = ed >> (kBlockSize - 1);
        carry.atLeast90 = f0 >> (kBlockSize - 1);
        carry.atMost8F = f4 >> (kBlockSize - 1);
    }
    // Every continuation byte is owed by a lead before it, and every byte
    // owed is one.
    BlockBits owed = (lead << 1) | (lead3 << 2) | (lead4 << 3) | carry.owed;
    error |= owed ^ continuation;
    carry.owed =
        (lead >> (kBlockSize - 1)) | (lead3 >> (kBlockSize - 2)) | (lead4 >> (kBlockSize - 3));
    return error == 0;
}

template <class Lanes>
bool ScanBlocksWith(const char* data, size_t count, ScanCarry& carried, BlockMarks* marks) {
    constexpr int kWidth = Lanes::kWidth;
    using Vector = typename Lanes::Vector;
    // A copy the compiler can keep in registers: the marks written might
    // otherwise be the carry's own words.
    ScanCarry carry = carried;
    // Zero bytes, and bytes no UTF-8 holds, are gathered over the blocks and
    // looked for once: the scan's result is spent either way when it stops.
    typename Block<Lanes>::Test zeros{};
    typename Block<Lanes>::Test invalid{};
    // Ends the scan: false at a zero byte too, which ends the text before
    // what is not UTF-8 counts.
    auto finish = [&](bool wellFormed) {
        carry.zeroByte = Lanes::Mask(zeros) != 0;
        carried = carry;
        return wellFormed && Lanes::Mask(invalid) == 0 && !carry.zeroByte;
    };
    for (size_t b = 0; b < count; ++b, data += kBlockSize) {
        Prefetch(data);
        Block<Lanes> block(data);
        zeros = block.Gather(zeros, '\0');
        BlockBits lf = block.Is('\n');
        BlockBits cr = block.Is('\r');
        BlockBits markStarts = Block<Lanes>::Bits([&](int i) {
            Vector next = Lanes::Load(data + i * kWidth + 1);
            Vector after = Lanes::Load(data + i * kWidth + 2);
            // "<Su" and "<Qu" of <Subtype> and <QuestionID>; "</x" and "</S".
            auto named = Lanes::And(Lanes::Or(Lanes::Equal(next, 'S'), Lanes::Equal(next, 'Q')),
                                    Lanes::Equal(after, 'u'));
            auto closing = Lanes::And(Lanes::Equal(next, '/'), Lanes::Or(Lanes::Equal(after, 'x'),
                                                                         Lanes::Equal(after, 'S')));
            return Lanes::And(Lanes::Equal(block.v[i], '<'), Lanes::Or(named, closing));
        });
        // A CR not followed by an LF, an LF followed by another.
        BlockBits lineFeedNext =
            (lf >> 1) | (static_cast<BlockBits>(data[kBlockSize] == '\n') << (kBlockSize - 1));
        marks[b] = {lf, cr, markStarts | (cr & ~lineFeedNext) | (lf & lineFeedNext)};
        if (!IsWellFormedUtf8(block, carry, invalid)) return finish(false);
    }
    return finish(true);
}

template <class Lanes>
bool CheckConvertedBlocksWith(const char* data, size_t count, ScanCarry& carried) {
    ScanCarry carry = carried;
    // CRs, zero bytes and bytes no UTF-8 holds are gathered over the blocks
    // and looked for once.
    typename Block<Lanes>::Test unwanted{};
    for (size_t b = 0; b < count; ++b, data += kBlockSize) {
        Prefetch(data);
        Block<Lanes> block(data);
        unwanted = block.Gather(block.Gather(unwanted, '\r'), '\0');
        BlockBits lf = block.Is('\n');
        BlockBits before = carry.lineFeeds;
        BlockBits thirdOfThree = lf & ((lf << 1) | (before >> (kBlockSize - 1))) &
                                 ((lf << 2) | (before >> (kBlockSize - 2)));
        carry.lineFeeds = lf;
        if (thirdOfThree != 0 || !IsWellFormedUtf8(block, carry, unwanted)) return false;
    }
    carried = carry;
    return Lanes::Mask(unwanted) == 0;
}

// memchr's work, a block a step.
template <class Lanes>
const char* FindByteWith(const char* data, size_t size, char byte) {
    const char* end = data + size;
    for (; static_cast<size_t>(end - data) >= kBlockSize; data += kBlockSize) {
        BlockBits hits = Block<Lanes>(data).Is(byte);
        if (hits != 0) return data + LowestBit(hits);
    }
    for (; data != end; ++data) {
        if (*data == byte) return data;
    }
    return nullptr;
}

}  // namespace
