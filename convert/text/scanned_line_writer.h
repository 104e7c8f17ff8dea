#pragma once

#include <cstddef>
#include <string_view>

#include "convert/text/byte_buffer.h"
#include "convert/text/line_edit.h"
#include "convert/text/scan/text_scan.h"

// Emits, from a vector scan of the text, the lines that the scan tells
// enough of: lines that end in an LF, hold no CR but one before that LF, and
// are not followed by an empty line. Lines without a mark's '<' are copied as
// they are, runs of them at once; a line with one has its marks taken from
// the scan's positions of '<'. Every other line is left to the line logic.
//
// Its copies move whole blocks and chunks, so each may write up to
// kOverwriteSlack bytes past the end of what it copies, into room asked of
// the buffer beforehand and committed only as far as the copy reaches: the
// next copy writes over those bytes. Debug builds check every such write
// against the room asked for.
class ScannedLineWriter {
  public:
    ScannedLineWriter(std::string_view text, ScanBlocksFn scanBlocks)
        : text_(text), scanner_(text, scanBlocks) {}

    bool wellFormed() const { return scanner_.wellFormed(); }
    bool zeroByte() const { return scanner_.zeroByte(); }

    // Emits the lines that follow the LF at `from` for as long as it can, and
    // returns the LF that ends the last of them: `from` when the next line
    // must go through the line logic. `closed` once a line closed the file.
    size_t EmitFrom(size_t from, ByteBuffer& out, bool& segmentConverted, bool& closed);

    // Checks the UTF-8 of what is left of the text.
    bool ValidateRest();

  private:
    // The scan of the block that holds `at`, scanning on as far as needed;
    // null past the text's end or at UTF-8 that is not well-formed.
    const BlockMarks* MarksAt(size_t at);

    // The line whose first mark's '<' is at `event`: the LF that ends it and the marks of every '<'
    // the scan found in it. False when the line must go through the line logic: it holds a lone CR,
    // an empty line follows it, or the text ends without an LF.
    bool TakeMarkedLine(size_t event, size_t& lineEnd, line_edit::LineMarks& marks);

    // Emits the lines of the scanned blocks from the one at `base` on that
    // hold no events, and returns where the first block that does begins, or
    // the scan's end: every CR of such a block stands before an LF, and goes.
    // Stops two blocks before the text's end, for pieces are copied a block
    // at a time.
    size_t EmitPlainBlocks(size_t base, size_t& pending, size_t& lastLineFeed, ByteBuffer& out);

    // Copies the text's [pending, end) to `written` a block at a time, the
    // next piece writing over what the last block brought beyond this one;
    // the byte at `end` is left out.
    void CopyPiece(size_t& pending, size_t end, char*& written);

    // Ends the run at each CR before an LF of the lines up to the LF at
    // `last`, in the block at `base`: those of its mask, and one just before
    // the block, which its own block could not tell to stand before an LF.
    void DropCarriageReturns(size_t& pending, size_t last, size_t base, BlockBits crs,
                             ByteBuffer& out);

    // The pieces between the CRs `crs` of the block at `base`, from `pending` on.
    void CopyBetweenCarriageReturns(size_t& pending, size_t base, BlockBits crs, ByteBuffer& out);

    // Copies the text's [start, end) to the result: short pieces 16 bytes at
    // a time, which costs no call, the next piece writing over what a chunk
    // brought beyond this one.
    void CopyPending(size_t start, size_t end, ByteBuffer& out);

    static constexpr size_t kBlock = StretchScanner::kBlock;
    static constexpr size_t kChunk = 16;
    static constexpr size_t kShortPiece = 128;
    // The most a copy writes past the bytes it copies: a block's piece less
    // one byte, or a chunk's; room is asked for with this much to spare.
    static constexpr size_t kOverwriteSlack = kBlock;
    static_assert(kChunk <= kOverwriteSlack, "a chunk's copy must fit the slack");

    // Room for `count` bytes and the slack past them; null once the buffer has failed.
    char* RoomFor(ByteBuffer& out, size_t count);
    // Checks, in debug builds, that a copy of `bytes` bytes to `at` stays in the room asked for.
    void CheckInRoom(const char* at, size_t bytes) const;

    std::string_view text_;
    StretchScanner scanner_;
    const char* roomEnd_ = nullptr;  // the end of the room last asked for
};
