// The block scan with AVX2, 32 bytes at a time. Compiled with -mavx2.

#include <immintrin.h>

#include "convert/text/scan/text_scan_blocks.h"

namespace {

// A test has the same type as the bytes: FF in each byte that passed, 00 elsewhere. Mask reads
// each byte's top bit, so it serves both.
struct Avx2Lanes {
    static constexpr int kWidth = 32;
    using Vector = __m256i;  // the bytes, and the tests of them
    template <int n>
    static Vector ShiftLeft(Vector v) {
        // Bits of a lane's lower byte spill into the low end of its upper byte; the top bits, all
        // that Mask reads, stay right.
        return _mm256_slli_epi16(v, n);
    }
    static Vector SetLowBit(Vector v) { return _mm256_or_si256(v, _mm256_set1_epi8(1)); }
    static Vector AddSaturated(Vector v, char n) {
        return _mm256_adds_epu8(v, _mm256_set1_epi8(n));
    }
    static Vector Load(const char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Vector Equal(Vector v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
    static Vector And(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    // movemask returns a signed int: without the cast, a match in byte 31 would be sign-extended
    // in a 64-bit BlockBits and mark the next 32 bytes too.
    static uint32_t Mask(Vector v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
};

}  // namespace

bool ScanBlocksAvx2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks) {
    return ScanBlocksWith<Avx2Lanes>(data, count, carry, marks);
}

bool CheckConvertedBlocksAvx2(const char* data, size_t count, ScanCarry& carry) {
    return CheckConvertedBlocksWith<Avx2Lanes>(data, count, carry);
}

const char* FindByteAvx2(const char* data, size_t size, char byte) {
    return FindByteWith<Avx2Lanes>(data, size, byte);
}
