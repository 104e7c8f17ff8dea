#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

// A picture a question file names, and what its folder holds of it.
struct NamedPicture {
    std::string name;  // as the file's converted text gives it
    // False for a name that cannot name a file in a Windows folder by itself
    // (FaultOfName): it is not looked for.
    bool lookedFor = false;
    NameFound found = NameFound::Absent;
    PathText foundAs;  // the name as listed, when found only in another case
};

// The pictures `convertedText` names, each looked for in `folder`, the
// question file's own folder, in the order the text names them. `listed`,
// what the folder's listing said of the question file, may hold the names
// of the files beside it; none: the folder could not be listed.
std::vector<NamedPicture> LookForPictures(FileSystem& fs, const FolderHandle& folder,
                                          const ListedFile* listed, std::string_view convertedText);
