#pragma once

#include <string_view>

#include "convert/text/byte_buffer.h"
#include "convert/text/rewrite_trace.h"

struct TextScanPath;

// What the rewrite of one question file's bytes came to.
enum class RewriteVerdict {
    Rewritten,      // `result` holds the bytes to store
    NotUtf8,        // the text is not well-formed UTF-8: leave the file as it is
    NoClosingLine,  // no line after the first holds "</xmlFile>": leave it as it is
    OutOfMemory,    // the result could not be held: leave it as it is
};

// Rewrites the bytes of one question file: text-question segments become
// graphic-question segments and their identifiers gain a picture line. On
// success `result` holds the byte-order mark, then the emitted lines, each
// ended by one LF, with no CR anywhere. Pure: no I/O.
RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result);
// The same on a path of its choice: every path gives the same verdict and bytes.
RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result,
                                   const TextScanPath& path);
// The same, line by line, noting in `trace` where each line of the result
// came from: for a diff, which the rewrite without a trace does not pay for.
RewriteVerdict RewriteQuestionText(std::string_view original, ByteBuffer& result,
                                   RewriteTrace& trace);

// True when `text` is already what RewriteQuestionText makes of it: a quick
// look, much cheaper than the rewrite, that the converter takes first. It
// may say false of a file that the rewrite would leave as it is, never true
// of one it would change.
bool IsInConvertedForm(std::string_view text);
bool IsInConvertedForm(std::string_view text, const TextScanPath& path);

// Appends `text` to `out` without its CR bytes.
void StripCarriageReturns(std::string_view text, ByteBuffer& out);
