#pragma once

// The reports of question-convert --json, one JSON object a line; the
// manual page describes each.

#include <string>
#include <string_view>

#include "convert/files/path_text.h"
#include "convert/files/question_file.h"
#include "convert/walk/conversion_tally.h"
#include "tools/picture_check.h"

// The word for an outcome or a fault in a report: "not_utf8", "shared".
const char* OutcomeCode(QuestionOutcome outcome);
const char* FaultCode(PictureFault fault);

std::string JsonQuestionFile(const PathText& path, QuestionOutcome outcome);
// `outcome`: "not_listed" or "met_again".
std::string JsonFolder(const PathText& path, std::string_view outcome);
// A picture missing or unusable, named by `questionFile`.
std::string JsonPicture(const PathText& questionFile, const JudgedPicture& picture);
// A FOLDER not walked: `reason` "system_root" or "not_a_folder", `message` the words.
std::string JsonFolderRefused(const PathText& path, std::string_view reason,
                              std::string_view message);
std::string JsonNoQuestionFile(const PathText& path, bool holdsItsOwn);
std::string JsonInterrupted(unsigned long exitStatus);
// `pictures`: the counts of --pictures; none otherwise.
std::string JsonSummary(const ConversionCounts& counts, const PictureCounts* pictures);
