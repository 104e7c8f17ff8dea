#include "text_scan.h"

#include <algorithm>
#include <cstring>

// The files of each instruction set, compiled for it alone.
bool ScanBlocksSse2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool ScanBlocksAvx2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool ScanLineEndsSse2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool ScanLineEndsAvx2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool ScanBlocksAvx512(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool ScanLineEndsAvx512(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
const char* FindByteSse2(const char* data, size_t size, char byte);
const char* FindByteAvx2(const char* data, size_t size, char byte);
const char* FindByteAvx512(const char* data, size_t size, char byte);

namespace {

const char* FindByteScalar(const char* data, size_t size, char byte) {
    return static_cast<const char*>(std::memchr(data, byte, size));
}

}  // namespace

std::vector<TextScanPath> AvailableTextScanPaths() {
    std::vector<TextScanPath> paths = {{"scalar", nullptr, nullptr, FindByteScalar}};
#if defined(VELMORA_SCAN_SSE2) || defined(VELMORA_SCAN_AVX2) || defined(VELMORA_SCAN_AVX512)
    __builtin_cpu_init();
#endif
#ifdef VELMORA_SCAN_SSE2
    if (__builtin_cpu_supports("sse2")) {
        paths.push_back({"sse2", ScanBlocksSse2, ScanLineEndsSse2, FindByteSse2});
    }
#endif
#ifdef VELMORA_SCAN_AVX2
    if (__builtin_cpu_supports("avx2")) {
        paths.push_back({"avx2", ScanBlocksAvx2, ScanLineEndsAvx2, FindByteAvx2});
    }
#endif
#ifdef VELMORA_SCAN_AVX512
    if (__builtin_cpu_supports("avx512bw")) {
        paths.push_back({"avx512", ScanBlocksAvx512, ScanLineEndsAvx512, FindByteAvx512});
    }
#endif
    return paths;
}

const TextScanPath& ChosenTextScanPath() {
    static const TextScanPath chosen = AvailableTextScanPaths().back();
    return chosen;
}

StretchScanner::StretchScanner(std::string_view text, ScanBlocksFn scanBlocks)
    : text_(text), scanBlocks_(scanBlocks) {}

bool StretchScanner::Advance() {
    size_t size = text_.size();
    if (!wellFormed_ || next_ >= size) return false;
    size_t first = next_ / kBlock;
    size_t total = (size + kBlock - 1) / kBlock;
    // A block is scanned where it lies while the two bytes after it are text.
    size_t inPlace = size >= 2 ? (size - 2) / kBlock : 0;
    size_t count = std::min(kStretchBlocks, total - first);
    size_t direct = first < inPlace ? std::min(count, inPlace - first) : 0;
    start_ = next_;
    blocks_ = count;
    next_ = start_ + count * kBlock;
    if (direct > 0 && !scanBlocks_(text_.data() + start_, direct, carry_, marks_)) {
        wellFormed_ = false;
        return false;
    }
    if (direct < count) {
        // The last one or two blocks, filled out: what a cut sequence still
        // owes meets a space there.
        char padded[3 * kBlock];
        std::memset(padded, ' ', sizeof padded);
        size_t from = start_ + direct * kBlock;
        std::memcpy(padded, text_.data() + from, size - from);
        if (!scanBlocks_(padded, count - direct, carry_, marks_ + direct)) {
            wellFormed_ = false;
            return false;
        }
    }
    // A sequence cut by the very end of a text whose size is a whole number of blocks.
    if (next_ >= size && carry_.owed != 0) {
        wellFormed_ = false;
        return false;
    }
    return true;
}
