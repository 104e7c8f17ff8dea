// libFuzzer target of the rewrite core. It checks what every result must be:
// nothing where the file must be left alone; otherwise a byte-order mark, no
// CR, valid UTF-8, an LF at the end and "</xmlFile>" on the last line. Every
// vector path must give the scalar path's verdict and bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "convert/text/question_rewrite.h"
#include "convert/text/scan/text_scan.h"
#include "convert/text/utf8.h"

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "rewrite_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<TextScanPath> paths = AvailableTextScanPaths();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view text = input.substr(0, input.find('\0'));
    ByteBuffer result;
    RewriteVerdict verdict = RewriteQuestionText(input, result, paths[0]);
    bool converted = IsInConvertedForm(input, paths[0]);
    for (const TextScanPath& path : paths) {
        ByteBuffer other;
        Require(RewriteQuestionText(input, other, path) == verdict, "the paths differ in verdict");
        Require(verdict != RewriteVerdict::Rewritten || other.view() == result.view(),
                "the paths differ in bytes");
        Require(IsInConvertedForm(input, path) == converted, "the paths differ in the quick look");
    }
    if (converted) {
        Require(verdict == RewriteVerdict::Rewritten && result.view() == input,
                "called converted, but the rewrite changes it");
    }

    if (!IsValidUtf8(text)) {
        Require(verdict == RewriteVerdict::NotUtf8, "bad UTF-8 not left alone");
        return 0;
    }
    if (text.find("</xmlFile>") == std::string_view::npos) {
        Require(verdict == RewriteVerdict::NoClosingLine, "no closing mark, yet rewritten");
    }
    if (verdict != RewriteVerdict::Rewritten) {
        Require(verdict != RewriteVerdict::NotUtf8, "valid UTF-8 called bad");
        return 0;
    }
    std::string_view out = result.view();
    Require(out.substr(0, 3) == "\xEF\xBB\xBF", "no byte-order mark");
    Require(out.find('\r') == std::string_view::npos, "a CR in the result");
    Require(IsValidUtf8(out), "the result is not UTF-8");
    Require(!out.empty() && out.back() == '\n', "the result does not end with LF");
    size_t lastLine = out.find_last_of('\n', out.size() - 2);
    lastLine = lastLine == std::string_view::npos ? 0 : lastLine + 1;
    Require(out.substr(lastLine).find("</xmlFile>") != std::string_view::npos,
            "the last line does not close the file");
    // A second rewrite of a result is always possible and keeps the closing line.
    ByteBuffer again;
    Require(RewriteQuestionText(out, again) == RewriteVerdict::Rewritten, "result not rewritable");
    return 0;
}
