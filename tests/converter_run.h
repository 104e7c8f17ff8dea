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

// The lines of --json output as a script reads them back: each parsed,
// strictly, by Python's json module (tests/json_lines.py), and given as
// "TYPE key=value ...", paths and names as their bytes. Fails the test, and
// gives what was read so far, when a line is not such JSON.
std::vector<std::string> ReadBackJson(const std::string& out);
