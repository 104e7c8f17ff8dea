#pragma once

// What becomes of each line after the first, by the marks it holds: the one
// logic of the line-by-line rewrite and of the scanned lines alike.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "convert/text/byte_buffer.h"

namespace line_edit {

// The marks that begin with '<' are arrays, for comparisons of constant size.
inline constexpr char kClosingMark[] = "</xmlFile>";
inline constexpr char kSegmentEndMark[] = "</Segment>";
inline constexpr char kSubtypeMark[] = "<Subtype>";
inline constexpr std::string_view kTextSubtypeMark = "TEXT_QST";
inline constexpr char kIdentifierMark[] = "<QuestionID>";
inline constexpr std::string_view kIdentifierEndMark = "</QuestionID>";
inline constexpr std::string_view kGraphicSubtypeLine = "\t<Subtype>GRAPHIC_QST</Subtype>\n";
inline constexpr std::string_view kPictureLineStart = "\t<JPGfile>";
inline constexpr std::string_view kPictureLineEnd = ".jpg</JPGfile>\n";
// The marks around a picture's name, which the picture line is made of.
inline constexpr std::string_view kPictureMark = "<JPGfile>";
inline constexpr std::string_view kPictureEndMark = "</JPGfile>";
inline constexpr std::string_view kPictureExtension = ".jpg";
static_assert(kPictureLineStart.substr(1) == kPictureMark);
static_assert(kPictureLineEnd.substr(0, 4) == kPictureExtension);
static_assert(kPictureLineEnd.substr(4, 10) == kPictureEndMark);
inline constexpr size_t kNone = std::string_view::npos;

inline bool Holds(std::string_view line, std::string_view mark) { return line.find(mark) != kNone; }

inline void AppendLine(ByteBuffer& out, std::string_view line) {
    out.Append(line);
    out.Append('\n');
}

inline void AppendPictureLine(ByteBuffer& out, std::string_view identifierLine) {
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
inline bool MarkAt(std::string_view line, size_t at, const char (&mark)[N]) {
    return line.size() - at >= N - 1 && std::memcmp(line.data() + at, mark, N - 1) == 0;
}

// Notes the mark that the '<' at `at` begins, if it begins one.
inline void NoteMarkAt(std::string_view line, size_t at, LineMarks& marks) {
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

inline LineMarks FindMarks(std::string_view line) {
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

inline LineEdit DecideLine(std::string_view line, const LineMarks& marks, bool& segmentConverted) {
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

}  // namespace line_edit
