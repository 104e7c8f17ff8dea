#include "convert/text/question_rewrite.h"

#include <algorithm>
#include <cstring>

#include "convert/text/scan/text_scan.h"
#include "convert/text/utf8.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The marks that begin with '<' are arrays, for comparisons of constant size.
constexpr char kClosingMark[] = "</xmlFile>";
constexpr char kSegmentEndMark[] = "</Segment>";
constexpr char kSubtypeMark[] = "<Subtype>";
constexpr std::string_view kTextSubtypeMark = "TEXT_QST";
constexpr char kIdentifierMark[] = "<QuestionID>";
constexpr std::string_view kIdentifierEndMark = "</QuestionID>";
constexpr std::string_view kGraphicSubtypeLine = "\t<Subtype>GRAPHIC_QST</Subtype>\n";
constexpr std::string_view kPictureLineStart = "\t<JPGfile>";
constexpr std::string_view kPictureLineEnd = ".jpg</JPGfile>\n";
constexpr size_t kNone = std::string_view::npos;
// The text is checked for UTF-8 this far ahead of the lines being rewritten.
constexpr size_t kValidationStretch = 64 * 1024;

bool Holds(std::string_view line, std::string_view mark) { return line.find(mark) != kNone; }

// The first `byte` at or after `from`.
size_t FindByte(std::string_view text, char byte, size_t from, FindByteFn findByte) {
    if (from >= text.size()) return kNone;
    const char* hit = findByte(text.data() + from, text.size() - from, byte);
    return hit == nullptr ? kNone : static_cast<size_t>(hit - text.data());
}

// The first `c` that directly follows a character other than `c`.
size_t FindFirstAfterOther(std::string_view text, char c, FindByteFn findByte) {
    size_t at = FindByte(text, c, 1, findByte);
    while (at != kNone && text[at - 1] == c) at = FindByte(text, c, at + 1, findByte);
    return at;
}

std::string_view SkipLeading(std::string_view text, char c) {
    size_t start = text.find_first_not_of(c);
    return start == kNone ? std::string_view() : text.substr(start);
}

// Hands out the lines after the first, in the order the rewrite takes them.
// Text that follows a CR inside a line is held back and read out as lines of
// its own before the next line is taken from the text, so none of it is lost.
class LineSource {
  public:
    LineSource(std::string_view text, size_t stretchEnd, std::string_view heldBack,
               FindByteFn findByte)
        : text_(text), stretchEnd_(stretchEnd), heldBack_(heldBack), findByte_(findByte) {}

    // How far into the text the lines handed out so far reach.
    size_t position() const { return stretchEnd_; }

    // True while text cut off by a CR waits to be read out.
    bool holdsBack() const { return !heldBack_.empty(); }

    // Passes over the lines up to the LF at `lineFeed`, taken elsewhere.
    void SkipTo(size_t lineFeed) { stretchEnd_ = lineFeed; }

    // False once neither the text nor anything held back can give another
    // line: from then on every line would be empty.
    bool Next(std::string_view& line, bool& emptyLineFirst) {
        emptyLineFirst = false;
        heldBack_ = SkipLeading(heldBack_, '\r');
        if (!heldBack_.empty()) {
            line = CutAtCarriageReturn(heldBack_);
            return true;
        }
        size_t at = stretchEnd_;
        // A run of LFs after the last stretch stands for one empty line.
        if (at + 1 < text_.size() && text_[at + 1] == '\n') emptyLineFirst = true;
        while (at < text_.size() && text_[at] == '\n') ++at;
        if (at == text_.size()) return false;
        size_t end = FindByte(text_, '\n', at, findByte_);
        if (end == kNone) end = text_.size();
        stretchEnd_ = end;
        while (at < end && text_[at] == '\r') ++at;
        size_t cr = NextCarriageReturn(at);
        if (cr < end) {
            line = text_.substr(at, cr - at);
            heldBack_ = text_.substr(cr + 1, end - cr - 1);
        } else {
            line = text_.substr(at, end - at);
        }
        return true;
    }

  private:
    // The first CR at or after `from`. Kept from one line to the next, so
    // that a text without CRs is searched for them once, not once a line.
    size_t NextCarriageReturn(size_t from) {
        if (nextCarriageReturn_ < from)
            nextCarriageReturn_ = FindByte(text_, '\r', from, findByte_);
        return nextCarriageReturn_;
    }

    // The part of `rest` before its first CR; `rest` keeps what follows the CR.
    static std::string_view CutAtCarriageReturn(std::string_view& rest) {
        size_t cr = rest.find('\r');
        std::string_view line = rest.substr(0, cr);
        rest = cr == kNone ? std::string_view() : rest.substr(cr + 1);
        return line;
    }

    std::string_view text_;
    size_t stretchEnd_;  // the LF that ended the last stretch taken, or the text's size
    std::string_view heldBack_;
    FindByteFn findByte_;
    size_t nextCarriageReturn_ = 0;
};

void AppendLine(ByteBuffer& out, std::string_view line) {
    out.Append(line);
    out.Append('\n');
}

void AppendPictureLine(ByteBuffer& out, std::string_view identifierLine) {
    size_t start = identifierLine.find(kIdentifierMark) + sizeof kIdentifierMark - 1;
    size_t end = identifierLine.find(kIdentifierEndMark);
    out.Append(kPictureLineStart);
    if (end != kNone && end > start) {
        std::string_view identifier = identifierLine.substr(start, end - start);
        char* lower = out.SpareRoom(identifier.size());
        if (lower != nullptr) {
            for (size_t i = 0; i < identifier.size(); ++i) {
                char c = identifier[i];
                lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            out.Commit(identifier.size());
        }
    }
    out.Append(kPictureLineEnd);
}

// The marks a line holds. All but TEXT_QST begin with '<', so one pass over
// the line's '<' finds them; TEXT_QST is looked for only on subtype lines.
struct LineMarks {
    bool closing = false;
    bool segmentEnd = false;
    bool subtype = false;
    bool identifier = false;
};

// Whether `mark` stands at `at`. Of constant size, the comparison compiles
// to a few loads instead of a call.
template <size_t N>
bool MarkAt(std::string_view line, size_t at, const char (&mark)[N]) {
    return line.size() - at >= N - 1 && std::memcmp(line.data() + at, mark, N - 1) == 0;
}

// Notes the mark that the '<' at `at` begins, if it begins one.
void NoteMarkAt(std::string_view line, size_t at, LineMarks& marks) {
    const char* p = line.data() + at;
    const char* end = line.data() + line.size();
    switch (p + 1 < end ? p[1] : '\0') {
        case '/':
            if (p + 2 < end && p[2] == 'x') {
                marks.closing = marks.closing || MarkAt(line, at, kClosingMark);
            } else if (p + 2 < end && p[2] == 'S') {
                marks.segmentEnd = marks.segmentEnd || MarkAt(line, at, kSegmentEndMark);
            }
            break;
        case 'S':
            marks.subtype = marks.subtype || MarkAt(line, at, kSubtypeMark);
            break;
        case 'Q':
            marks.identifier = marks.identifier || MarkAt(line, at, kIdentifierMark);
            break;
        default:
            break;
    }
}

LineMarks FindMarks(std::string_view line) {
    LineMarks marks;
    if (line.empty()) return marks;  // and may have no bytes at all to point to
    const char* start = line.data();
    const char* end = start + line.size();
    for (const char* p = start; (p = static_cast<const char*>(std::memchr(p, '<', end - p))); ++p) {
        NoteMarkAt(line, static_cast<size_t>(p - start), marks);
    }
    return marks;
}

// What becomes of a line after the first, by its marks.
enum class LineEdit { Keep, KeepThenPicture, Replace, Close };

LineEdit DecideLine(std::string_view line, const LineMarks& marks, bool& segmentConverted) {
    if (marks.closing) return LineEdit::Close;
    if (marks.segmentEnd) {
        segmentConverted = false;
        return LineEdit::Keep;
    }
    if (marks.subtype && Holds(line, kTextSubtypeMark)) {
        segmentConverted = true;
        return LineEdit::Replace;
    }
    return marks.identifier && segmentConverted ? LineEdit::KeepThenPicture : LineEdit::Keep;
}

// Emits one line after the first; true when it closed the file.
bool EmitLine(ByteBuffer& out, std::string_view line, bool& segmentConverted) {
    switch (DecideLine(line, FindMarks(line), segmentConverted)) {
        case LineEdit::Keep:
            AppendLine(out, line);
            return false;
        case LineEdit::KeepThenPicture:
            AppendLine(out, line);
            AppendPictureLine(out, line);
            return false;
        case LineEdit::Replace:
            out.Append(kGraphicSubtypeLine);
            return false;
        case LineEdit::Close:
            AppendLine(out, line);
            return true;
    }
    return false;
}

// Emits, from a vector scan of the text, the lines that the scan tells
// enough of: lines that end in an LF, hold no CR but one before that LF, and
// are not followed by an empty line. Lines without a mark's '<' are copied as
// they are, runs of them at once; a line with one has its marks taken from
// the scan's positions of '<'. Every other line is left to the line logic.
class ScannedLineWriter {
  public:
    ScannedLineWriter(std::string_view text, ScanBlocksFn scanBlocks)
        : text_(text), scanner_(text, scanBlocks) {}

    bool wellFormed() const { return scanner_.wellFormed(); }
    bool zeroByte() const { return scanner_.zeroByte(); }

    // Emits the lines that follow the LF at `from` for as long as it can, and
    // returns the LF that ends the last of them: `from` when the next line
    // must go through the line logic. `closed` once a line closed the file.
    size_t EmitFrom(size_t from, ByteBuffer& out, bool& segmentConverted, bool& closed) {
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
    bool ValidateRest() {
        while (scanner_.Advance()) {
        }
        return scanner_.wellFormed();
    }

  private:
    // The scan of the block that holds `at`, scanning on as far as needed;
    // null past the text's end or at UTF-8 that is not well-formed.
    const BlockMarks* MarksAt(size_t at) {
        while (at >= scanner_.end()) {
            if (!scanner_.Advance()) return nullptr;
        }
        return &scanner_.marks(((at & ~(kBlock - 1)) - scanner_.start()) / kBlock);
    }

    // The line whose first mark's '<' is at `event`: the LF that ends it and the marks of every '<'
    // the scan found in it. False when the line must go through the line logic: it holds a lone CR,
    // an empty line follows it, or the text ends without an LF.
    bool TakeMarkedLine(size_t event, size_t& lineEnd, LineMarks& marks) {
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
    size_t EmitPlainBlocks(size_t base, size_t& pending, size_t& lastLineFeed, ByteBuffer& out) {
        size_t end =
            std::min(scanner_.end(), text_.size() < 2 * kBlock ? 0 : text_.size() - 2 * kBlock);
        if (base >= end) return base;
        char* to = out.SpareRoom(end + 2 * kBlock - std::min(pending, base));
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
    void CopyPiece(size_t& pending, size_t end, char*& written) {
        for (; end - pending > kBlock; pending += kBlock, written += kBlock) {
            std::memcpy(written, text_.data() + pending, kBlock);
        }
        std::memcpy(written, text_.data() + pending, kBlock);
        written += end - pending;
        pending = end + 1;
    }

    // Ends the run at each CR before an LF of the lines up to the LF at
    // `last`, in the block at `base`: those of its mask, and one just before
    // the block, which its own block could not tell to stand before an LF.
    void DropCarriageReturns(size_t& pending, size_t last, size_t base, BlockBits crs,
                             ByteBuffer& out) {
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
    void CopyBetweenCarriageReturns(size_t& pending, size_t base, BlockBits crs, ByteBuffer& out) {
        char* to = out.SpareRoom(base + 2 * kBlock - pending);
        if (to == nullptr) return;  // the buffer is failed now, and says so
        char* written = to;
        for (; crs != 0; crs &= crs - 1) CopyPiece(pending, base + LowestBit(crs), written);
        out.Commit(static_cast<size_t>(written - to));
    }

    // Copies the text's [start, end) to the result: short pieces 16 bytes at
    // a time, which costs no call, the next piece writing over what a chunk
    // brought beyond this one.
    void CopyPending(size_t start, size_t end, ByteBuffer& out) {
        size_t count = end - start;
        if (count == 0) return;
        char* to = out.SpareRoom(count + kChunk);
        if (to == nullptr) return;  // the buffer is failed now, and says so
        const char* from = text_.data() + start;
        if (count <= kShortPiece && text_.size() - start >= kShortPiece) {
            for (size_t i = 0; i < count; i += kChunk) std::memcpy(to + i, from + i, kChunk);
        } else {
            std::memcpy(to, from, count);
        }
        out.Commit(count);
    }

    static constexpr size_t kBlock = StretchScanner::kBlock;
    static constexpr size_t kChunk = 16;
    static constexpr size_t kShortPiece = 128;

    std::string_view text_;
    StretchScanner scanner_;
};

// The first `mark` at or after `from`, found by a byte of it that text holds
// seldom: the search then passes over most of the text at once.
size_t FindByRareByte(std::string_view text, std::string_view mark, size_t rare, size_t from,
                      FindByteFn findByte) {
    for (size_t at = from + rare; at < text.size(); ++at) {
        at = FindByte(text, mark[rare], at, findByte);
        if (at == kNone) return kNone;
        if (at - rare >= from && text.compare(at - rare, mark.size(), mark) == 0) return at - rare;
    }
    return kNone;
}

// No CR, no run of empty lines to fold, and well-formed UTF-8: the checks of
// the quick look that read every byte, made in one pass on a vector path.
bool IsUtf8WithLfLinesOnly(std::string_view text, const TextScanPath& path) {
    if (path.checkConverted == nullptr) {
        return text.find('\r') == kNone && text.find("\n\n\n") == kNone && IsValidUtf8(text);
    }
    return CheckWholeText(text, path.checkConverted);
}

}  // namespace

bool IsInConvertedForm(std::string_view text) {
    return IsInConvertedForm(text, ChosenTextScanPath());
}

bool IsInConvertedForm(std::string_view text, const TextScanPath& path) {
    // One byte-order mark; LF line ends only; nothing cut off by a zero byte;
    // no run of empty lines to fold; no text question to convert.
    if (text.substr(0, kByteOrderMark.size()) != kByteOrderMark) return false;
    // The vector check finds a zero byte by itself.
    if (path.checkConverted == nullptr && text.find('\0') != kNone) return false;
    FindByteFn find = path.findByte;
    if (FindByRareByte(text, kTextSubtypeMark, 4, 0, find) != kNone) return false;  // its '_'
    // The file ends with the first line after the first that holds the
    // closing mark, and with one LF.
    size_t firstEnd = FindByte(text, '\n', 0, find);
    if (firstEnd == kNone || text.back() != '\n') return false;
    size_t closing = FindByRareByte(text, kClosingMark, 5, firstEnd, find);  // its 'F'
    if (closing == kNone) return false;
    if (FindByte(text, '\n', closing, find) != text.size() - 1) return false;
    return IsUtf8WithLfLinesOnly(text, path);
}

void StripCarriageReturns(std::string_view text, ByteBuffer& out) {
    size_t start = 0;
    for (size_t cr = text.find('\r'); cr != kNone; cr = text.find('\r', start)) {
        out.Append(text.substr(start, cr - start));
        start = cr + 1;
    }
    out.Append(text.substr(start));
}

namespace {

// The text up to its zero byte holds none.
RewriteVerdict RewriteCutAtZeroByte(std::string_view original, ByteBuffer& result,
                                    const TextScanPath& path) {
    return RewriteQuestionText(original.substr(0, original.find('\0')), result, path);
}

}  // namespace

RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result) {
    return RewriteQuestionText(original, result, ChosenTextScanPath());
}

RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result,
                                   const TextScanPath& path) {
    // The text ends at its first zero character. The vector scan finds one
    // as it goes; the text is then rewritten again, cut there.
    std::string_view text =
        path.scanBlocks == nullptr ? original.substr(0, original.find('\0')) : original;

    // The first line runs to the first LF or CR that follows another
    // character, so LFs and CRs at the very start belong to it. A CR counts
    // only before that LF.
    size_t lf = FindFirstAfterOther(text, '\n', path.findByte);
    size_t cr = FindFirstAfterOther(text.substr(0, lf), '\r', path.findByte);
    size_t stretchEnd = lf == kNone ? text.size() : lf;
    std::string_view firstLine = text.substr(0, cr < lf ? cr : lf);
    std::string_view heldBack;
    if (cr < lf) heldBack = text.substr(cr + 1, stretchEnd - cr - 1);
    if (firstLine.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        firstLine.remove_prefix(kByteOrderMark.size());
    }
    size_t validated = 0;
    if (path.scanBlocks == nullptr) {
        validated = ValidateUtf8Stretch(text, 0, stretchEnd + kValidationStretch);
        if (validated == kNone) return RewriteVerdict::NotUtf8;
    }

    result.Clear();
    // Room for the usual case, where the result is about as long as the text.
    result.Reserve(text.size() + text.size() / 8 + 64);
    result.Append(kByteOrderMark);
    StripCarriageReturns(firstLine, result);
    result.Append('\n');

    LineSource lines(text, stretchEnd, heldBack, path.findByte);
    bool segmentConverted = false;
    bool closed = false;
    std::string_view line;
    bool emptyLineFirst;
    if (path.scanBlocks == nullptr) {
        while (!closed && lines.Next(line, emptyLineFirst)) {
            if (lines.position() >= validated) {
                validated =
                    ValidateUtf8Stretch(text, validated, lines.position() + kValidationStretch);
                if (validated == kNone) return RewriteVerdict::NotUtf8;
            }
            if (emptyLineFirst) result.Append('\n');
            closed = EmitLine(result, line, segmentConverted);
        }
        // The whole text must be UTF-8, what follows the closing line too.
        if (ValidateUtf8Stretch(text, validated, text.size()) == kNone) {
            return RewriteVerdict::NotUtf8;
        }
    } else {
        // The scan checks the UTF-8 as it goes, and only the lines it cannot
        // tell enough of pass through the line logic.
        ScannedLineWriter copier(text, path.scanBlocks);
        while (!closed) {
            if (!lines.holdsBack()) {
                lines.SkipTo(copier.EmitFrom(lines.position(), result, segmentConverted, closed));
                if (copier.zeroByte()) return RewriteCutAtZeroByte(original, result, path);
                if (!copier.wellFormed()) return RewriteVerdict::NotUtf8;
                if (closed) break;
            }
            if (!lines.Next(line, emptyLineFirst)) break;
            if (emptyLineFirst) result.Append('\n');
            closed = EmitLine(result, line, segmentConverted);
        }
        if (!copier.ValidateRest()) {
            if (copier.zeroByte()) return RewriteCutAtZeroByte(original, result, path);
            return RewriteVerdict::NotUtf8;
        }
    }
    if (result.failed()) return RewriteVerdict::OutOfMemory;
    return closed ? RewriteVerdict::Rewritten : RewriteVerdict::NoClosingLine;
}
