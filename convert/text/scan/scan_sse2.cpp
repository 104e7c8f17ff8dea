// The block scan with SSE2, 16 bytes at a time. Compiled with -msse2.

#include <emmintrin.h>

#include "convert/text/scan/text_scan_blocks.h"

namespace {

// A 64-byte block takes four of these vectors, a 32-byte one two; Block shifts each vector's 16
// mask bits to their place.
struct Sse2Lanes {
    static constexpr int kWidth = 16;
    using Vector = __m128i;  // the bytes, and the tests of them
    template <int n>
    static Vector ShiftLeft(Vector v) {
        return _mm_slli_epi16(v, n);
    }
    // C0 becomes C1 and C1 stays, so one comparison with C1 finds both.
    static Vector SetLowBit(Vector v) { return _mm_or_si128(v, _mm_set1_epi8(1)); }
    // Saturation holds F5 to FF at FF when 10 is added, while F4 gives FE; a wrapping add would
    // turn F6 into 00.
    static Vector AddSaturated(Vector v, char n) { return _mm_adds_epu8(v, _mm_set1_epi8(n)); }
    // Unaligned, because the scan also loads one and two bytes past each vector's start.
    static Vector Load(const char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Vector Equal(Vector v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
    static Vector And(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static uint32_t Mask(Vector v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

}  // namespace

bool ScanBlocksSse2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks) {
    return ScanBlocksWith<Sse2Lanes>(data, count, carry, marks);
}

bool CheckConvertedBlocksSse2(const char* data, size_t count, ScanCarry& carry) {
    return CheckConvertedBlocksWith<Sse2Lanes>(data, count, carry);
}

const char* FindByteSse2(const char* data, size_t size, char byte) {
    return FindByteWith<Sse2Lanes>(data, size, byte);
}
