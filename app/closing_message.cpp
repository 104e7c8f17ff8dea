/*
 * Builds the text of the box that ends a run, from the tally's counts and the entries kept by
 * name. ClosingMessageText appends the parts in reading order and returns early when nothing was
 * left as it was, so Heading runs only with something to count. Paths are cut by ShownPath, which
 * works on the text alone and never touches the disk.
 */
#include "app/closing_message.h"

#include <algorithm>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring Counted(unsigned long count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// Names what the list holds: question files, folders not listed, or both.
std::wstring Heading(const ConversionCounts& counts) {
    std::wstring subject;
    if (counts.passedOver > 0) {
        subject = Counted(counts.passedOver, L"question file", L"question files");
    }
    if (counts.foldersNotListed > 0) {
        if (!subject.empty()) subject += L" and ";
        subject += Counted(counts.foldersNotListed, L"folder", L"folders");
    }
    // The verb follows the total, not the noun appended last.
    bool one = counts.LeftAsTheyWere() == 1;
    return subject + (one ? L" was left as it was:" : L" were left as they were:");
}

}  // namespace

std::wstring ShownPath(const std::wstring& folder, const std::wstring& path) {
    size_t prefix = folder.size();
    while (prefix > 0 && IsSeparator(folder[prefix - 1])) --prefix;  // a root such as "C:\"
    // The separator test keeps "C:\course2\a" from counting as below "C:\course". For "C:\" the
    // prefix is 2, so "C:\a\question.xml" becomes "a\question.xml". The comparison is
    // case-sensitive.
    bool below = path.size() > prefix + 1 && path.compare(0, prefix, folder, 0, prefix) == 0 &&
                 IsSeparator(path[prefix]);
    std::wstring shown = below ? path.substr(prefix + 1) : path;
    std::replace(shown.begin(), shown.end(), L'/', L'\\');
    return shown;
}

std::wstring ClosingMessageText(const std::wstring& chosenFolder,
                                const std::vector<LeftEntry>& named, const ConversionCounts& counts,
                                const WalkedFolder& walked) {
    std::wstring text = L"utility completed";
    // Folders not listed are not counted here, so the note below can appear together with a
    // heading about them.
    unsigned long met =
        counts.rewritten + counts.wouldBeRewritten + counts.alreadyConverted + counts.passedOver;
    if (walked.walked && met == 0) {
        std::wstring folder = chosenFolder;
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        text += L"\n\nNo question file found below " + folder;
        text += walked.holdsQuestionFile ? L": a folder's own question.xml is never converted;"
                                           L" choose the course folder above it."
                                         : L".";
    }
    unsigned long left = counts.LeftAsTheyWere();
    if (left == 0) return text;
    text += L"\n\n" + Heading(counts);
    // The path alone on its line, so that the box wraps, if at all, only inside it.
    for (const LeftEntry& entry : named) {
        text += L"\n" + ShownPath(chosenFolder, entry.path) + L"\n    " + entry.reason;
    }
    // The test also keeps the unsigned subtraction from wrapping. With 14 left and 10 named, the
    // line says 4 more.
    if (left > named.size()) {
        text += L"\n\u2026 and " + std::to_wstring(left - named.size()) + L" more";
    }
    return text;
}
