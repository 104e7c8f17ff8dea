#pragma once

// The pictures a converted question file names, and what keeps a name from
// working in a Windows folder. Pure: no I/O.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The picture names of converted text, in order: of each line that holds
// <JPGfile>, what follows that mark up to </JPGfile>, or else to the line's
// end. The conversion makes each picture line so, and a file converted
// earlier is read the same way.
std::vector<std::string_view> PictureNames(std::string_view convertedText);

// Why a picture name cannot work, from the name alone to the names beside it.
enum class PictureFault {
    None,
    EmptyIdentifier,     // ".jpg": the identifier had no closing tag, or nothing in it
    ForbiddenCharacter,  // < > : " / \ | ? * or a control character, so also "a/b"
    ReservedName,        // CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension
    PathTooLong,         // its path does not fit in Windows' 260 characters
    Shared,              // an earlier question of the same file names it too
};

// The fault of `name` by itself. A name with one is never looked for in its
// folder, so that no name from a file reaches outside that folder.
PictureFault FaultOfName(std::string_view name);

// Windows' MAX_PATH, its terminating null included.
inline constexpr size_t kWindowsPathLimit = 260;

// The fault of each of one question file's picture names, in their order:
// the name's own; else its path too long, the folder being `folderLength`
// UTF-16 units long as an absolute path; else a name an earlier one of them
// already gave, as Windows compares names.
std::vector<PictureFault> FaultsOfNames(const std::vector<std::string>& names, size_t folderLength);

// Whether two names are the same to Windows: A to Z match a to z. (Other
// letters are compared as they are.)
bool IsSameNameInAnyCase(std::string_view one, std::string_view other);

// The length of UTF-8 text in UTF-16 units, as Windows counts a path; a byte
// that is not UTF-8 counts as one.
size_t Utf16Length(std::string_view text);
