#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The bytes of a block, one bit each: bit i stands for byte i. As wide as
// the processor's word, so that every step of the work on the bits is one
// instruction in the 32-bit build too: a block is 64 bytes, or 32 there.
#ifdef VELMORA_NARROW_BLOCKS
using BlockBits = uint32_t;  // the 32-bit build's blocks, for a native fuzzer to try them
#else
using BlockBits = uintptr_t;
#endif
constexpr size_t kBlockSize = sizeof(BlockBits) * 8;

// The place of the lowest and of the highest bit set (`bits` must have one).
inline size_t LowestBit(BlockBits bits) {
    if constexpr (sizeof bits == sizeof(unsigned long long)) {
        return static_cast<size_t>(__builtin_ctzll(bits));
    } else {
        return static_cast<size_t>(__builtin_ctz(bits));
    }
}
inline size_t HighestBit(BlockBits bits) {
    if constexpr (sizeof bits == sizeof(unsigned long long)) {
        return kBlockSize - 1 - static_cast<size_t>(__builtin_clzll(bits));
    } else {
        return kBlockSize - 1 - static_cast<size_t>(__builtin_clz(bits));
    }
}

// What one pass over a block of text finds.
struct BlockMarks {
    BlockBits lineFeeds;
    BlockBits carriageReturns;
    // Bytes the rewrite must look at line by line: a '<' that may begin one
    // of its marks ("<Su", "<Qu", "</x", "</S"), a CR not followed by an LF,
    // and an LF followed by another.
    BlockBits events;
};

// What the UTF-8 check carries from one block into the next: the
// continuation bytes a cut sequence still owes (bit i: byte i of the next
// block), and the bounds its second byte must keep (bit 0 only).
struct ScanCarry {
    BlockBits owed = 0;
    BlockBits atLeastA0 = 0;  // after E0
    BlockBits atMost9F = 0;   // after ED
    BlockBits atLeast90 = 0;  // after F0
    BlockBits atMost8F = 0;   // after F4
    bool zeroByte = false;    // the scan stopped at a zero byte, which ends a text
    BlockBits lineFeeds = 0;  // the last block's LFs, for the check of converted text
};

// Scans `count` blocks from `data`, reading two bytes beyond
// the last, and fills `marks[0..count)`. False at UTF-8 that is not
// well-formed as RFC 3629 defines it, and at a zero byte (then `marks` and
// `carry` are spent, but for `carry.zeroByte`).
using ScanBlocksFn = bool (*)(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);

// True while the `count` blocks from `data` hold well-formed
// UTF-8 and no zero byte, no CR and no three LFs in a row: what converted
// text holds. Reads no byte beyond the last block.
using CheckBlocksFn = bool (*)(const char* data, size_t count, ScanCarry& carry);

// The first `byte` of the `size` bytes at `data`, or null: what memchr does,
// with the path's own vectors, for a C library's memchr may use none.
using FindByteFn = const char* (*)(const char* data, size_t size, char byte);

// One way of examining text. The scalar path has no block scan: it is the
// reference the others are tested against.
struct TextScanPath {
    const char* name;
    ScanBlocksFn scanBlocks;       // null on the scalar path
    CheckBlocksFn checkConverted;  // null on the scalar path too
    FindByteFn findByte;           // memchr itself on the scalar path
};

// The scalar path first, then SSE2 where this processor runs it. SSE2 makes
// a first run in memory a tenth faster; wider sets were no faster than SSE2
// in whole runs (bench/README.md, "What the workers' ring, the listings
// ahead and the vector scan earn").
std::vector<TextScanPath> AvailableTextScanPaths();

// The last of them, chosen once.
const TextScanPath& ChosenTextScanPath();

// Runs `check` over the whole text, the last block filled out with spaces.
bool CheckWholeText(std::string_view text, CheckBlocksFn check);

// Walks a text a stretch of blocks at a time with one vector path; the last
// block is filled out with spaces, which are none of the bytes marked.
class StretchScanner {
  public:
    static constexpr size_t kBlock = kBlockSize;
    static constexpr size_t kStretchBlocks = 8192 / kBlock;

    StretchScanner(std::string_view text, ScanBlocksFn scanBlocks);

    // Scans the next stretch. False once the text is done, or at UTF-8 that
    // is not well-formed or a zero byte (then wellFormed() says false).
    bool Advance();

    bool wellFormed() const { return wellFormed_; }
    // The text holds a zero byte, where it ends: what was scanned is spent.
    bool zeroByte() const { return carry_.zeroByte; }
    size_t start() const { return start_; }  // where the stretch's first block begins
    size_t end() const { return start_ + blocks_ * kBlock; }
    const BlockMarks& marks(size_t block) const { return marks_[block]; }

  private:
    std::string_view text_;
    ScanBlocksFn scanBlocks_;
    ScanCarry carry_;
    size_t next_ = 0;  // where the next stretch begins
    size_t start_ = 0;
    size_t blocks_ = 0;
    bool wellFormed_ = true;
    BlockMarks marks_[kStretchBlocks];
};
