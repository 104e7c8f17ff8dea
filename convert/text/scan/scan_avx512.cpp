// The block scan with AVX-512 (BW), a whole block at a time. Compiled with
// -mavx512bw. Its comparisons give the bits of a block directly, as a mask.

#include <immintrin.h>

#include "convert/text/scan/text_scan_blocks.h"

namespace {

struct Avx512Lanes {
    static constexpr int kWidth = 64;
    using Vector = __m512i;
    using Test = __mmask64;
    template <int n>
    static Vector ShiftLeft(Vector v) {
        return _mm512_slli_epi16(v, n);
    }
    static Vector SetLowBit(Vector v) { return _mm512_or_si512(v, _mm512_set1_epi8(1)); }
    static Vector AddSaturated(Vector v, char n) {
        return _mm512_adds_epu8(v, _mm512_set1_epi8(n));
    }
    static Vector Load(const char* p) { return _mm512_loadu_si512(p); }
    static Test Equal(Vector v, char c) { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
    static Test And(Test a, Test b) { return a & b; }
    static Test Or(Test a, Test b) { return a | b; }
    static uint64_t Mask(Test test) { return test; }
    static uint64_t Mask(Vector v) { return _mm512_movepi8_mask(v); }
};

}  // namespace

bool ScanBlocksAvx512(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks) {
    return ScanBlocksWith<Avx512Lanes>(data, count, carry, marks);
}

bool CheckConvertedBlocksAvx512(const char* data, size_t count, ScanCarry& carry) {
    return CheckConvertedBlocksWith<Avx512Lanes>(data, count, carry);
}

const char* FindByteAvx512(const char* data, size_t size, char byte) {
    return FindByteWith<Avx512Lanes>(data, size, byte);
}
