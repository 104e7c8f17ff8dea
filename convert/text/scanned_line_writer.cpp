#include "convert/text/scanned_line_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

using namespace line_edit;

size_t ScannedLineWriter::EmitFrom(size_t from, ByteBuffer& out, bool& segmentConverted,
                                   bool& closed) {
    // The stretch before the current one is gone; the line loop never
    // comes back to it, but if it did, it would take the lines itself.
    if (from < scanner_.start()) return from;
    // The lines emitted so far end at `lastLineFeed`; those from `pending`
    // on are the text's own bytes, copied only when a CR to drop or a
    // line to change ends the run.
    size_t lastLineFeed = from;
    size_t pending = from + 1;
    for (size_t at = from;;) {
        const BlockMarks* marks = MarksAt(at);
        if (marks == nullptr) break;  // the text's end, or not UTF-8
        if (at % kBlock == 0) {
            at = EmitPlainBlocks(at, pending, lastLineFeed, out);
            if (at == scanner_.end()) continue;
            marks = MarksAt(at);
        }
        size_t base = at & ~(kBlock - 1);
        BlockBits fromHere = ~BlockBits{0} << (at - base);
        BlockBits events = marks->events & fromHere;
        BlockBits before = events == 0 ? ~BlockBits{0} : (events & (0 - events)) - 1;
        BlockBits lineFeeds = marks->lineFeeds & fromHere & before;
        if (lineFeeds != 0) {
            size_t last = base + HighestBit(lineFeeds);
            if (last > lastLineFeed) {
                DropCarriageReturns(pending, last, base, marks->carriageReturns, out);
                lastLineFeed = last;
            }
        }
        if (events == 0) {
            at = base + kBlock;
            continue;
        }
        size_t event = base + LowestBit(events);
        if (text_[event] != '<') break;  // a lone CR, or an empty line next
        size_t lineEnd = 0;
        LineMarks lineMarks;
        if (!TakeMarkedLine(event, lineEnd, lineMarks)) break;
        size_t lineStart = lastLineFeed + 1;
        size_t contentEnd = text_[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        std::string_view line = text_.substr(lineStart, contentEnd - lineStart);
        LineEdit edit = DecideLine(line, lineMarks, segmentConverted);
        if (edit == LineEdit::Replace) {
            CopyPending(pending, lineStart, out);
            out.Append(kGraphicSubtypeLine);
            pending = lineEnd + 1;
        } else if (contentEnd != lineEnd) {
            CopyPending(pending, contentEnd, out);  // the line's CR goes
            pending = lineEnd;
        }
        lastLineFeed = lineEnd;
        if (edit == LineEdit::KeepThenPicture) {
            CopyPending(pending, lineEnd + 1, out);
            AppendPictureLine(out, line);
            pending = lineEnd + 1;
        }
        if (edit == LineEdit::Close) {
            closed = true;
            break;
        }
        at = lineEnd;
    }
    CopyPending(pending, lastLineFeed + 1, out);
    return lastLineFeed;
}

// Checks the UTF-8 of what is left of the text.
bool ScannedLineWriter::ValidateRest() {
    while (scanner_.Advance()) {
    }
    return scanner_.wellFormed();
}

// The scan of the block that holds `at`, scanning on as far as needed;
// null past the text's end or at UTF-8 that is not well-formed.
const BlockMarks* ScannedLineWriter::MarksAt(size_t at) {
    while (at >= scanner_.end()) {
        if (!scanner_.Advance()) return nullptr;
    }
    return &scanner_.marks(((at & ~(kBlock - 1)) - scanner_.start()) / kBlock);
}

// The line whose first mark's '<' is at `event`: the LF that ends it and the marks of every '<'
// the scan found in it. False when the line must go through the line logic: it holds a lone CR,
// an empty line follows it, or the text ends without an LF.
bool ScannedLineWriter::TakeMarkedLine(size_t event, size_t& lineEnd, LineMarks& marks) {
    for (size_t at = event;;) {
        const BlockMarks* found = MarksAt(at);
        if (found == nullptr) return false;
        size_t base = at & ~(kBlock - 1);
        BlockBits fromHere = ~BlockBits{0} << (at - base);
        BlockBits lineFeeds = found->lineFeeds & fromHere;
        BlockBits upToLineFeed =
            lineFeeds == 0 ? ~BlockBits{0} : ((lineFeeds & (0 - lineFeeds)) << 1) - 1;
        BlockBits events = found->events & fromHere & upToLineFeed;
        if (lineFeeds != 0) lineEnd = base + LowestBit(lineFeeds);
        for (; events != 0; events &= events - 1) {
            size_t position = base + LowestBit(events);
            // An LF that ends this line and is followed by another is the one odd end
            // an event can have here; a CR before it would be one too.
            if (text_[position] != '<') return false;
            // No mark holds an LF: bounded by the text, one ends before the line does.
            NoteMarkAt(text_, position, marks);
        }
        if (lineFeeds != 0) return true;
        at = base + kBlock;
    }
}

// Emits the lines of the scanned blocks from the one at `base` on that
// hold no events, and returns where the first block that does begins, or
// the scan's end: every CR of such a block stands before an LF, and goes.
// Stops two blocks before the text's end, for pieces are copied a block
// at a time.
size_t ScannedLineWriter::EmitPlainBlocks(size_t base, size_t& pending, size_t& lastLineFeed,
                                          ByteBuffer& out) {
    size_t end =
        std::min(scanner_.end(), text_.size() < 2 * kBlock ? 0 : text_.size() - 2 * kBlock);
    if (base >= end) return base;
    // The pieces reach at most to the end of the block before `end`.
    char* to = RoomFor(out, end + kBlock - std::min(pending, base));
    if (to == nullptr) return base;  // the buffer is failed now, and says so
    char* written = to;
    const BlockMarks* marks = &scanner_.marks((base - scanner_.start()) / kBlock);
    // A CR at a block's end, whose LF begins the next one.
    bool carried = base > 0 && base - 1 >= pending && text_[base - 1] == '\r';
    for (; base < end && marks->events == 0; base += kBlock, ++marks) {
        if (carried) CopyPiece(pending, base - 1, written);
        BlockBits crs = marks->carriageReturns;
        for (BlockBits inBlock = crs & ~(BlockBits{1} << (kBlock - 1)); inBlock != 0;
             inBlock &= inBlock - 1) {
            CopyPiece(pending, base + LowestBit(inBlock), written);
        }
        carried = (crs >> (kBlock - 1)) != 0;
        if (marks->lineFeeds != 0) lastLineFeed = base + HighestBit(marks->lineFeeds);
    }
    out.Commit(static_cast<size_t>(written - to));
    return base;
}

// Copies the text's [pending, end) to `written` a block at a time, the
// next piece writing over what the last block brought beyond this one;
// the byte at `end` is left out.
void ScannedLineWriter::CopyPiece(size_t& pending, size_t end, char*& written) {
    for (; end - pending > kBlock; pending += kBlock, written += kBlock) {
        CheckInRoom(written, kBlock);
        std::memcpy(written, text_.data() + pending, kBlock);
    }
    CheckInRoom(written, kBlock);
    std::memcpy(written, text_.data() + pending, kBlock);
    written += end - pending;
    pending = end + 1;
}

// Ends the run at each CR before an LF of the lines up to the LF at
// `last`, in the block at `base`: those of its mask, and one just before
// the block, which its own block could not tell to stand before an LF.
void ScannedLineWriter::DropCarriageReturns(size_t& pending, size_t last, size_t base,
                                            BlockBits crs, ByteBuffer& out) {
    if (base > 0 && base - 1 >= pending && text_[base - 1] == '\r') {
        CopyPending(pending, base - 1, out);
        pending = base;
    }
    if (pending >= base + kBlock) return;
    if (pending > base) crs &= ~BlockBits{0} << (pending - base);
    crs &= last - base == kBlock - 1 ? ~BlockBits{0} : (BlockBits{2} << (last - base)) - 1;
    if (crs == 0) return;
    if (text_.size() - base >= 2 * kBlock) {
        CopyBetweenCarriageReturns(pending, base, crs, out);
        return;
    }
    for (; crs != 0; crs &= crs - 1) {
        size_t cr = base + LowestBit(crs);
        CopyPending(pending, cr, out);
        pending = cr + 1;
    }
}

// The pieces between the CRs `crs` of the block at `base`, from `pending` on.
void ScannedLineWriter::CopyBetweenCarriageReturns(size_t& pending, size_t base, BlockBits crs,
                                                   ByteBuffer& out) {
    // The pieces reach at most to the block's end.
    char* to = RoomFor(out, base + kBlock - pending);
    if (to == nullptr) return;  // the buffer is failed now, and says so
    char* written = to;
    for (; crs != 0; crs &= crs - 1) CopyPiece(pending, base + LowestBit(crs), written);
    out.Commit(static_cast<size_t>(written - to));
}

// Copies the text's [start, end) to the result: short pieces 16 bytes at
// a time, which costs no call, the next piece writing over what a chunk
// brought beyond this one.
void ScannedLineWriter::CopyPending(size_t start, size_t end, ByteBuffer& out) {
    size_t count = end - start;
    if (count == 0) return;
    char* to = RoomFor(out, count);
    if (to == nullptr) return;  // the buffer is failed now, and says so
    const char* from = text_.data() + start;
    if (count <= kShortPiece && text_.size() - start >= kShortPiece) {
        for (size_t i = 0; i < count; i += kChunk) {
            CheckInRoom(to + i, kChunk);
            std::memcpy(to + i, from + i, kChunk);
        }
    } else {
        std::memcpy(to, from, count);
    }
    out.Commit(count);
}

char* ScannedLineWriter::RoomFor(ByteBuffer& out, size_t count) {
    char* room = out.SpareRoom(count + kOverwriteSlack);
    roomEnd_ = room == nullptr ? nullptr : room + count + kOverwriteSlack;
    return room;
}

void ScannedLineWriter::CheckInRoom(const char* at, size_t bytes) const {
    assert(roomEnd_ != nullptr && at + bytes <= roomEnd_);
    (void)at;
    (void)bytes;
}
