/*
 * Gives each picture a question file names one verdict and keeps running counts of the verdicts.
 * BeginWalk measures the root as given and in absolute form; Judge then uses both lengths to work
 * out how long a folder's path is for other programs, so BeginWalk has to come first for each
 * root. Name faults are found for the whole list at once, then combined picture by picture with
 * what the search of the folder found.
 */
#include "tools/picture_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// A path's length as Windows counts it.
size_t Utf16LengthOf(const PathText& path) {
#ifdef _WIN32
    return path.size();
#else
    return Utf16Length(path);
#endif
}

// `root` as other programs would reach it: absolute, and without the long
// prefix (\\?\, \\?\UNC\), by which only a few programs pass the limit.
PathText AbsoluteForm(const PathText& root) {
    PathText path = root;
#ifdef _WIN32
    const PathText kLongUnc = L"\\\\?\\UNC\\";
    const PathText kLong = L"\\\\?\\";
    // The longer prefix is tested first because it also begins with the shorter one:
    // \\?\UNC\server\share must become \\server\share, not UNC\server\share.
    if (path.compare(0, kLongUnc.size(), kLongUnc) == 0) {
        path = L"\\\\" + path.substr(kLongUnc.size());
    } else if (path.compare(0, kLong.size(), kLong) == 0) {
        path = path.substr(kLong.size());
    }
#endif
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed) return path;
    // Normalising can leave a trailing separator, which would make the root one unit too long; a
    // lone "/" is kept.
    PathText normal = absolute.lexically_normal().native();
    while (normal.size() > 1 && normal.back() == kPathSeparator) normal.pop_back();
    return normal;
}

// The question file's folder: its path without its last name.
PathText FolderOf(const PathText& file) {
    size_t separator = file.rfind(kPathSeparator);
    return separator == PathText::npos ? PathText() : file.substr(0, separator);
}

}  // namespace

const char* DescribeFault(PictureFault fault) {
    switch (fault) {
        case PictureFault::EmptyIdentifier:
            return "its question identifier is empty";
        case PictureFault::ForbiddenCharacter:
            return "holds a character no Windows file name may hold";
        case PictureFault::ReservedName:
            return "a name Windows reserves for a device";
        case PictureFault::PathTooLong:
            return "its path is too long for Windows' 260 characters";
        case PictureFault::Shared:
            return "another question of its folder names it too";
        case PictureFault::None:
            break;
    }
    return "no fault";
}

// Replaces both lengths but leaves counts_ alone, so the counts run on over several roots.
void PictureCheck::BeginWalk(const PathText& root) {
    rootLength_ = Utf16LengthOf(root);
    absoluteRootLength_ = Utf16LengthOf(AbsoluteForm(root));
}

std::vector<JudgedPicture> PictureCheck::Judge(const PathText& questionFile,
                                               const std::vector<NamedPicture>& pictures) {
    const PathText folder = FolderOf(questionFile);
    size_t shownLength = Utf16LengthOf(folder);
    // Swaps the shown root's length for the absolute one: with root "course" (6) at "/srv/course"
    // (11), "course/unit1" (12) gives 11 + (12 - 6) = 17. The min keeps the unsigned subtraction
    // from wrapping when the folder is shorter than the root.
    size_t folderLength = absoluteRootLength_ + (shownLength - std::min(shownLength, rootLength_));
    std::vector<std::string> names;
    names.reserve(pictures.size());
    for (const NamedPicture& picture : pictures) names.push_back(picture.name);
    std::vector<PictureFault> faults = FaultsOfNames(names, folderLength);

    std::vector<JudgedPicture> judged;
    judged.reserve(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const NamedPicture& picture = pictures[i];
        JudgedPicture verdict;
        verdict.path = JoinPath(folder, PathFromUtf8(picture.name));
        verdict.name = picture.name;
        verdict.fault = faults[i];
        // A fault outranks whatever was found, and a name not looked for is Faulty too, so Missing
        // is left for names searched for in vain.
        if (faults[i] != PictureFault::None || !picture.lookedFor) {
            verdict.verdict = PictureVerdict::Faulty;
        } else if (picture.found == NameFound::Exact) {
            verdict.verdict = PictureVerdict::Present;
        } else if (picture.found == NameFound::OtherCase) {
            verdict.verdict = PictureVerdict::InOtherCase;
            verdict.foundAs = picture.foundAs;
            verdict.foundPath = JoinPath(folder, picture.foundAs);
        } else {
            verdict.verdict = PictureVerdict::Missing;
        }
        // Each picture adds one to named and one to a single other count, so named equals present
        // only when none is missing or unusable.
        ++counts_.named;
        switch (verdict.verdict) {
            case PictureVerdict::Present:
                ++counts_.present;
                break;
            case PictureVerdict::Missing:
                ++counts_.missing;
                break;
            case PictureVerdict::Faulty:
            case PictureVerdict::InOtherCase:
                ++counts_.unusable;
                break;
        }
        judged.push_back(std::move(verdict));
    }
    return judged;
}
