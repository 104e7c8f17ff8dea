/*
 * Pairs each picture name drawn from a converted text with the result of a search in one folder,
 * skipping the search for faulty names.
 */
#include "convert/files/question_pictures.h"

#include "convert/text/picture_names.h"

std::vector<NamedPicture> LookForPictures(FileSystem& fs, const FolderHandle& folder,
                                          const ListedFile* listed,
                                          std::string_view convertedText) {
    std::vector<NamedPicture> pictures;
    for (std::string_view name : PictureNames(convertedText)) {
        NamedPicture picture;
        // The view owns no characters, so the returned list takes its own copy.
        picture.name = std::string(name);
        picture.lookedFor = FaultOfName(name) == PictureFault::None;
        // A faulty name is still listed, with `found` left at Absent: only `lookedFor` tells it
        // from a missing picture.
        if (picture.lookedFor) {
            picture.found = fs.FindFile(folder, PathFromUtf8(name), listed, picture.foundAs);
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
