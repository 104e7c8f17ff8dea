#pragma once

#include "file_system.h"
#include "path_text.h"
#include "question_file.h"

// Hears of each question file and each folder as the walk meets them.
class ConversionObserver {
  public:
    virtual ~ConversionObserver() = default;
    virtual void OnQuestionFile(const PathText& /*questionFile*/, QuestionOutcome /*outcome*/) {}
    virtual void OnFolderNotListed(const PathText& /*folder*/) {}
    // A folder reached again by another route (a link): neither converted again nor entered.
    virtual void OnFolderMetAgain(const PathText& /*folder*/) {}
};

// Converts the question files of every folder below `folder`, at any depth,
// but not the one in `folder` itself: depth first, each folder's own question
// file before its subfolders, in the order the file system lists them. Links
// to folders are entered like folders, but no physical folder twice. Each
// folder is opened once, and everything in it is done relative to it.
void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer);
