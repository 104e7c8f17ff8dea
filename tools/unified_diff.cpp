#include "tools/unified_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "convert/text/utf8.h"

namespace {

constexpr size_t kContext = 3;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// What is written at once: large enough that a large diff costs few writes.
constexpr size_t kPiece = 64 * 1024;

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t CharacterLength(std::string_view text) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size() || !IsValidUtf8(text.substr(0, length))) return 0;
    return length;
}

// A C1 control, U+0080 to U+009F, which some terminals obey.
bool IsC1Control(std::string_view character) {
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

// A byte of a name that only a quoted name can hold: it is escaped there.
bool NeedsQuotes(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == ' ' || byte == '"' || byte == '\\';
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kNamed[] = "\a\b\t\n\v\f\r\"\\";
    static constexpr char kLetters[] = "abtnvfr\"\\";
    const char* named = byte == 0 ? nullptr : std::strchr(kNamed, byte);
    if (named != nullptr) {
        out += '\\';
        out += kLetters[named - kNamed];
    } else {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte));
        out += octal;
    }
}

// One side of the diff: its bytes, and where its first line begins, past
// a byte-order mark.
struct Side {
    std::string_view text;
    size_t firstLine = 0;
    // The mark is shown with the first line: both sides have it, and a line.
    bool markShown = false;

    explicit Side(std::string_view bytes)
        : text(bytes),
          firstLine(bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size()
                                                                             : 0) {}
    bool mark() const { return firstLine != 0; }
    bool HasLineAt(size_t at) const { return at < text.size(); }
};

// A line: its bytes without its LF and the CR before it, and where the next
// begins.
struct Line {
    std::string_view content;
    size_t next;
    bool ended;  // by an LF: a last line without one differs, as diff has it

    bool operator==(const Line& other) const {
        return ended == other.ended && content == other.content;
    }
};

Line LineAt(std::string_view text, size_t start) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (found == nullptr) return {text.substr(start), text.size(), false};
    size_t end = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    size_t contentEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
    return {text.substr(start, contentEnd - start), end + 1, true};
}

// Where the line before the one at `at` begins.
size_t LineBefore(const Side& side, size_t at) {
    size_t start = at - 1;  // its LF
    while (start > side.firstLine && side.text[start - 1] != '\n') --start;
    return start;
}

// The next line of a side to look at: where it begins, and its number from 0.
struct Cursor {
    size_t at;
    size_t line;
};

// A run of lines removed and lines added, between lines both sides share.
struct Change {
    Cursor old;
    size_t removed;
    Cursor now;
    size_t added;

    size_t oldEnd() const { return old.line + removed; }
    size_t newEnd() const { return now.line + added; }
};

// The changes in order, read from the trace. Lines of the old text that
// come before the one a new line was taken from are matched by no later
// line, for a rewrite takes its lines in order. Copied to go over a
// stretch of them again.
class ChangeSource {
  public:
    ChangeSource(const Side& old, const Side& now, const RewriteTrace& trace)
        : old_(&old), now_(&now), trace_(&trace), o_{old.firstLine, 0}, n_{now.firstLine, 0} {}

    // The next change; false after the last.
    bool Next(Change& change) {
        bool open = false;
        auto begin = [&] {
            if (!open) change = {o_, 0, n_, 0};
            open = true;
        };
        auto remove = [&] {
            begin();
            o_ = {LineAt(old_->text, o_.at).next, o_.line + 1};
            ++change.removed;
        };
        while (now_->HasLineAt(n_.at)) {
            Line line = LineAt(now_->text, n_.at);
            size_t from = trace_->from(n_.line);
            if (from != RewriteTrace::kMadeLine) {
                while (old_->HasLineAt(o_.at) && o_.at < from) remove();
                if (old_->HasLineAt(o_.at) && o_.at == from) {
                    Line taken = LineAt(old_->text, o_.at);
                    if (taken == line) {
                        if (open) return true;
                        o_ = {taken.next, o_.line + 1};
                        n_ = {line.next, n_.line + 1};
                        continue;
                    }
                }
            }
            begin();
            n_ = {line.next, n_.line + 1};
            ++change.added;
        }
        while (old_->HasLineAt(o_.at)) remove();
        return open;
    }

    // The lines of the old text looked at so far: all of them after the last change.
    size_t oldLinesPassed() const { return o_.line; }

  private:
    const Side* old_;
    const Side* now_;
    const RewriteTrace* trace_;
    Cursor o_;
    Cursor n_;
};

// git's colours for the parts of a diff.
constexpr const char* kBold = "\x1B[1m";
constexpr const char* kCyan = "\x1B[36m";
constexpr const char* kRed = "\x1B[31m";
constexpr const char* kGreen = "\x1B[32m";
constexpr const char* kColourEnd = "\x1B[m";

// Gathers the diff's lines and hands them on a piece at a time.
class DiffWriter {
  public:
    DiffWriter(const std::function<void(std::string_view)>& write, bool colour)
        : write_(write), colour_(colour) {}

    void Meta(const char* colour, std::string_view text) {
        Begin(colour);
        piece_ += text;
        End(colour);
    }

    // The line at `at` of `side`, after `sign`, with the colour of a removed
    // or an added line; where the next line begins.
    size_t Write(char sign, const char* colour, const Side& side, size_t at) {
        Line line = LineAt(side.text, at);
        Begin(colour);
        piece_ += sign;
        if (side.markShown && at == side.firstLine) piece_ += kByteOrderMark;
        piece_ += line.content;
        End(colour);
        if (!line.ended) piece_ += "\\ No newline at end of file\n";
        if (piece_.size() >= kPiece) Flush();
        return line.next;
    }

    void Flush() {
        if (!piece_.empty()) write_(piece_);
        piece_.clear();
    }

  private:
    void Begin(const char* colour) {
        if (colour_ && colour != nullptr) piece_ += colour;
    }
    void End(const char* colour) {
        if (colour_ && colour != nullptr) piece_ += kColourEnd;
        piece_ += '\n';
    }

    const std::function<void(std::string_view)>& write_;
    const bool colour_;
    std::string piece_;
};

// "-a,b" as diff writes a range: the count left out when it is 1, and an
// empty range placed after the line before it.
std::string Range(char sign, size_t linesBefore, size_t count) {
    std::string range = sign + std::to_string(count == 0 ? linesBefore : linesBefore + 1);
    return count == 1 ? range : range + "," + std::to_string(count);
}

// Writes `count` lines of `side` from `at` after `sign`; where the next begins.
size_t WriteLines(DiffWriter& out, char sign, const char* colour, const Side& side, size_t at,
                  size_t count) {
    for (size_t i = 0; i < count; ++i) at = out.Write(sign, colour, side, at);
    return at;
}

// One hunk: its changes from `first` to `last`, read again from `source`,
// which stands before `first`, with `before` and `after` lines of context.
void WriteHunk(DiffWriter& out, const Side& old, const Side& now, ChangeSource source,
               const Change& first, const Change& last, size_t before, size_t after) {
    size_t oldStart = first.old.line - before;
    size_t newStart = first.now.line - before;
    out.Meta(kCyan, "@@ " + Range('-', oldStart, last.oldEnd() + after - oldStart) + " " +
                        Range('+', newStart, last.newEnd() + after - newStart) + " @@");
    // The lines both sides share are shown as the new text has them.
    size_t at = first.now.at;
    for (size_t i = 0; i < before; ++i) at = LineBefore(now, at);
    WriteLines(out, ' ', nullptr, now, at, before);
    Change change;
    source.Next(change);
    for (;;) {
        WriteLines(out, '-', kRed, old, change.old.at, change.removed);
        at = WriteLines(out, '+', kGreen, now, change.now.at, change.added);
        // Changes are a shared line apart at least: no two begin at one line.
        if (change.old.line == last.old.line) break;
        Change next;
        source.Next(next);
        at = WriteLines(out, ' ', nullptr, now, at, next.now.line - change.newEnd());
        change = next;
    }
    WriteLines(out, ' ', nullptr, now, at, after);
}

// The changes in hunks: each with the context around it, changes closer
// than twice the context in one hunk. Each hunk's changes are found once to
// learn its extent, for its header, and again as it is written.
void WriteHunks(DiffWriter& out, const Side& old, const Side& now, const RewriteTrace& trace) {
    ChangeSource source(old, now, trace);
    ChangeSource atChange = source;
    Change change;
    bool more = source.Next(change);
    while (more) {
        ChangeSource hunkStart = atChange;
        Change first = change;
        Change last = change;
        size_t shared;  // lines both sides share after `last`
        for (;;) {
            atChange = source;
            more = source.Next(change);
            shared = (more ? change.old.line : source.oldLinesPassed()) - last.oldEnd();
            if (!more || shared > 2 * kContext) break;
            last = change;
        }
        WriteHunk(out, old, now, hunkStart, first, last, std::min(kContext, first.old.line),
                  std::min(kContext, shared));
    }
}

bool HoldsCrLf(std::string_view text) { return text.find("\r\n") != std::string_view::npos; }

// What changed besides the lines, in words; empty when nothing did.
std::string OtherChanges(const Side& old, const Side& now) {
    std::string said;
    auto say = [&said](const char* change) {
        said += (said.empty() ? "" : "; ") + std::string(change);
    };
    bool oldCrLf = HoldsCrLf(old.text);
    bool newCrLf = HoldsCrLf(now.text);
    if (oldCrLf && !newCrLf) say("line ends CR LF to LF");
    if (!oldCrLf && newCrLf) say("line ends LF to CR LF");
    if (!old.mark() && now.mark()) say("byte-order mark added");
    if (old.mark() && !now.mark()) say("byte-order mark removed");
    return said;
}

}  // namespace

std::string QuotedForDiff(std::string_view name) {
    std::string quoted = "\"";
    bool needed = false;
    for (size_t at = 0; at < name.size();) {
        unsigned char byte = static_cast<unsigned char>(name[at]);
        size_t length = CharacterLength(name.substr(at));
        if (byte >= 0x80 && length > 1 && !IsC1Control(name.substr(at, length))) {
            quoted += name.substr(at, length);
            at += length;
            continue;
        }
        if (byte == ' ') {
            quoted += ' ';
        } else if (NeedsQuotes(byte) || byte >= 0x80) {
            AppendEscaped(quoted, byte);
        } else {
            quoted += static_cast<char>(byte);
        }
        needed = needed || NeedsQuotes(byte) || byte >= 0x80;
        ++at;
    }
    return needed ? quoted + "\"" : std::string(name);
}

void WriteUnifiedDiff(std::string_view name, std::string_view before, std::string_view after,
                      const RewriteTrace& trace, bool colour,
                      const std::function<void(std::string_view)>& write) {
    if (before == after) return;
    Side old(before);
    Side now(after);
    // A mark both have is part of the first line, so that the diff applies
    // to the file as it is; a text of a mark alone has no line to hold it.
    old.markShown = now.markShown =
        old.mark() && now.mark() && old.HasLineAt(old.firstLine) && now.HasLineAt(now.firstLine);
    DiffWriter out(write, colour);
    std::string other = OtherChanges(old, now);
    if (!other.empty()) out.Meta(kBold, other);
    out.Meta(kBold, "--- " + std::string(name));
    out.Meta(kBold, "+++ " + std::string(name));
    WriteHunks(out, old, now, trace);
    out.Flush();
}
