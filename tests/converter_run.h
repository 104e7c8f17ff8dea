#pragma once

#include <string>
#include <vector>

// What a run of question-convert printed and how it ended.
struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs question-convert with `args`, each quoted; `prefix` goes before the
// program, to run it as another user for example (natively only).
CommandRun QuestionConvert(const std::vector<std::string>& args, const std::string& prefix = "");
