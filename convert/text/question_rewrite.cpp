#include "convert/text/question_rewrite.h"

#include <algorithm>
#include <cstring>

#include "convert/text/line_edit.h"
#include "convert/text/scan/text_scan.h"
#include "convert/text/scanned_line_writer.h"
#include "convert/text/utf8.h"

namespace {

using namespace line_edit;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The text is checked for UTF-8 this far ahead of the lines being rewritten.
constexpr size_t kValidationStretch = 64 * 1024;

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

// A rewrite that keeps no trace: its calls cost nothing.
struct NoTrace {
    static constexpr bool kTraces = false;
    void Taken(std::string_view /*line*/) {}
    void TakenAt(size_t /*from*/) {}
    void TakenLines(std::string_view /*lines*/) {}
    void Made() {}
};

// Notes in a trace where each line of the result came from.
struct LineTracer {
    static constexpr bool kTraces = true;
    RewriteTrace& trace;
    const char* original;

    // A line of the result that is `line`, a view of the original.
    void Taken(std::string_view line) { TakenAt(static_cast<size_t>(line.data() - original)); }
    void TakenAt(size_t from) { trace.Add(from); }
    // The lines of the result made of `lines` split at its LFs, their CRs gone.
    void TakenLines(std::string_view lines) {
        for (size_t start = 0;;) {
            Taken(lines.substr(start));
            size_t lineFeed = lines.find('\n', start);
            if (lineFeed == kNone) return;
            start = lineFeed + 1;
        }
    }
    void Made() { trace.Add(RewriteTrace::kMadeLine); }
};

// Emits one line after the first; true when it closed the file.
template <typename Tracer>
bool EmitLine(ByteBuffer& out, std::string_view line, bool& segmentConverted, Tracer& tracer) {
    switch (DecideLine(line, FindMarks(line), segmentConverted)) {
        case LineEdit::Keep:
            AppendLine(out, line);
            tracer.Taken(line);
            return false;
        case LineEdit::KeepThenPicture:
            AppendLine(out, line);
            AppendPictureLine(out, line);
            tracer.Taken(line);
            tracer.Made();
            return false;
        case LineEdit::Replace:
            out.Append(kGraphicSubtypeLine);
            tracer.Made();
            return false;
        case LineEdit::Close:
            AppendLine(out, line);
            tracer.Taken(line);
            return true;
    }
    return false;
}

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

RewriteVerdict RewriteCutAtZeroByte(std::string_view original, ByteBuffer& result,
                                    const TextScanPath& path);

// The rewrite; with a Tracer that traces, on the line-by-line path alone.
template <typename Tracer>
RewriteVerdict Rewrite(std::string_view original, ByteBuffer& result, const TextScanPath& path,
                       Tracer tracer) {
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
    tracer.TakenLines(firstLine);

    LineSource lines(text, stretchEnd, heldBack, path.findByte);
    bool segmentConverted = false;
    bool closed = false;
    std::string_view line;
    bool emptyLineFirst;
    if (path.scanBlocks == nullptr) {
        for (;;) {
            // Where a run of LFs folded into one empty line begins.
            size_t emptyLine = lines.position() + 1;
            if (closed || !lines.Next(line, emptyLineFirst)) break;
            if (lines.position() >= validated) {
                validated =
                    ValidateUtf8Stretch(text, validated, lines.position() + kValidationStretch);
                if (validated == kNone) return RewriteVerdict::NotUtf8;
            }
            if (emptyLineFirst) {
                result.Append('\n');
                tracer.TakenAt(emptyLine);
            }
            closed = EmitLine(result, line, segmentConverted, tracer);
        }
        // The whole text must be UTF-8, what follows the closing line too.
        if (ValidateUtf8Stretch(text, validated, text.size()) == kNone) {
            return RewriteVerdict::NotUtf8;
        }
    } else if constexpr (!Tracer::kTraces) {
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
            closed = EmitLine(result, line, segmentConverted, tracer);
        }
        if (!copier.ValidateRest()) {
            if (copier.zeroByte()) return RewriteCutAtZeroByte(original, result, path);
            return RewriteVerdict::NotUtf8;
        }
    }
    if (result.failed()) return RewriteVerdict::OutOfMemory;
    return closed ? RewriteVerdict::Rewritten : RewriteVerdict::NoClosingLine;
}

// The text up to its zero byte holds none.
RewriteVerdict RewriteCutAtZeroByte(std::string_view original, ByteBuffer& result,
                                    const TextScanPath& path) {
    return Rewrite(original.substr(0, original.find('\0')), result, path, NoTrace{});
}

}  // namespace

RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result) {
    return RewriteQuestionText(original, result, ChosenTextScanPath());
}

RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result,
                                   const TextScanPath& path) {
    return Rewrite(original, result, path, NoTrace{});
}

RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result,
                                   RewriteTrace& trace) {
    // Line by line, with the chosen path's search for a byte.
    TextScanPath lineByLine = ChosenTextScanPath();
    lineByLine.scanBlocks = nullptr;
    lineByLine.checkConverted = nullptr;
    trace.Clear();
    RewriteVerdict verdict =
        Rewrite(original, result, lineByLine, LineTracer{trace, original.data()});
    if (verdict == RewriteVerdict::Rewritten && trace.failed()) return RewriteVerdict::OutOfMemory;
    return verdict;
}
