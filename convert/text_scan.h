#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What one pass over a block of 64 bytes of text finds: bit i of a mask
// stands for byte i of the block.
struct BlockMarks {
    uint64_t lineFeeds;
    uint64_t carriageReturns;
    // Bytes the rewrite must look at line by line: a '<' that may begin one
    // of its marks ("<Su", "<Qu", "</x", "</S"), a CR not followed by an LF,
    // and an LF followed by another.
    uint64_t events;
};

// What the UTF-8 check carries from one block into the next: the
// continuation bytes a cut sequence still owes (bit i: byte i of the next
// block), and the bounds its second byte must keep (bit 0 only).
struct ScanCarry {
    uint64_t owed = 0;
    uint64_t atLeastA0 = 0;  // after E0
    uint64_t atMost9F = 0;   // after ED
    uint64_t atLeast90 = 0;  // after F0
    uint64_t atMost8F = 0;   // after F4
    bool zeroByte = false;   // the scan stopped at a zero byte, which ends a text
    uint64_t lineFeeds = 0;  // the last block's LFs, for the check of converted text
};

// Scans `count` blocks of 64 bytes from `data`, reading two bytes beyond
// the last, and fills `marks[0..count)`. False at UTF-8 that is not
// well-formed as RFC 3629 defines it, and at a zero byte (then `marks` and
// `carry` are spent, but for `carry.zeroByte`).
using ScanBlocksFn = bool (*)(const char* data, size_t count, ScanCarry& carry, BlockMarks* marks);

// True while the `count` blocks of 64 bytes from `data` hold well-formed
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

// The scalar path first, then every vector path this processor can run.
std::vector<TextScanPath> AvailableTextScanPaths();

// The fastest of them, chosen once.
const TextScanPath& ChosenTextScanPath();

// Runs `check` over the whole text, the last block filled out with spaces.
bool CheckWholeText(std::string_view text, CheckBlocksFn check);

// Walks a text a stretch of blocks at a time with one vector path; the last
// block is filled out with spaces, which are none of the bytes marked.
class StretchScanner {
  public:
    static constexpr size_t kBlock = 64;
    static constexpr size_t kStretchBlocks = 128;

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
