#pragma once

#include <string_view>

#include "convert/files/path_text.h"
#include "convert/files/question_file.h"
#include "convert/walk/question_tree.h"

// What one walk did with the question files and folders below its folder.
struct ConversionCounts {
    unsigned long rewritten = 0;
    unsigned long wouldBeRewritten = 0;  // by a dry run
    unsigned long alreadyConverted = 0;
    unsigned long passedOver = 0;
    unsigned long foldersNotListed = 0;

    // Question files passed over and folders not listed.
    unsigned long LeftAsTheyWere() const { return passedOver + foldersNotListed; }
};

// The reason given for a folder whose listing failed: nothing below it was reached.
inline constexpr std::string_view kFolderNotListedReason = "folder cannot be listed";

// Counts what the walk reports, and hands each question file passed over and
// each folder not listed to OnLeftAsItWas as the walk meets it. It keeps none
// of them itself, so that a report of a large library can stream them.
class ConversionTally : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) final;
    void OnFolderNotListed(const PathText& folder) final;

    const ConversionCounts& counts() const { return counts_; }

  protected:
    // `reason` is the converter's own, such as "not valid UTF-8".
    virtual void OnLeftAsItWas(const PathText& path, std::string_view reason) = 0;
    // Every question file, once counted, whatever its outcome.
    virtual void OnCounted(const PathText& /*questionFile*/, QuestionOutcome /*outcome*/) {}
    // Every folder not listed, once counted.
    virtual void OnCountedNotListed(const PathText& /*folder*/) {}

  private:
    ConversionCounts counts_;
};
