#include "convert/text/scan/text_scan.h"

#include <algorithm>
#include <cstring>

// The file of the instruction set, compiled for it alone.
bool ScanBlocksSse2(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);
bool CheckConvertedBlocksSse2(const char* data, size_t count, ScanCarry& carry);
const char* FindByteSse2(const char* data, size_t size, char byte);

namespace {

const char* FindByteScalar(const char* data, size_t size, char byte) {
    return static_cast<const char*>(std::memchr(data, byte, size));
}

}  // namespace

std::vector<TextScanPath> AvailableTextScanPaths() {
    std::vector<TextScanPath> paths = {{"scalar", nullptr, nullptr, FindByteScalar}};
#ifdef VELMORA_SCAN_SSE2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        paths.push_back({"sse2", ScanBlocksSse2, CheckConvertedBlocksSse2, FindByteSse2});
    }
#endif
    return paths;
}

const TextScanPath& ChosenTextScanPath() {
    // Copied out of the temporary vector, which is gone after this statement.
    static const TextScanPath chosen = AvailableTextScanPaths().back();
    return chosen;
}

bool CheckWholeText(std::string_view text, CheckBlocksFn check) {
    constexpr size_t kBlock = StretchScanner::kBlock;
    ScanCarry carry;
    size_t whole = text.size() / kBlock;
    // The carry goes on into the padded block, so a sequence or a run of LFs that crosses into it
    // is still checked.
    if (whole > 0 && !check(text.data(), whole, carry)) return false;
    size_t rest = text.size() - whole * kBlock;
    if (rest > 0) {
        char padded[kBlock];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, text.data() + whole * kBlock, rest);
        if (!check(padded, 1, carry)) return false;
    }
    return carry.owed == 0;  // no sequence cut by the text's end
}

// Advance calls `scanBlocks` without a test, so the scalar path's null must not come here.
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
    // With 64-byte blocks and 129 bytes, `total` is 3 but `inPlace` is 1: block 1 would read byte
    // 129, past the end, so blocks 1 and 2 are scanned from the padded copy.
    size_t direct = first < inPlace ? std::min(count, inPlace - first) : 0;
    start_ = next_;
    blocks_ = count;
    // May pass the text's end; the next call then stops at its first test.
    next_ = start_ + count * kBlock;
    // A zero byte fails here too; `carry_.zeroByte` tells the two apart.
    if (direct > 0 && !scanBlocks_(text_.data() + start_, direct, carry_, marks_)) {
        wellFormed_ = false;
        return false;
    }
    if (direct < count) {
        // The last one or two blocks, filled out: what a cut sequence still
        // owes meets a space there.
        char padded[3 * kBlock];
        // At most 65 bytes are copied; the third block gives the second its two bytes of
        // lookahead.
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
