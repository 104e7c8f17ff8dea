#pragma once

#include <string>
#include <vector>

// What a run of question-convert printed and how it ended.
struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Defined in the sanitizers' builds, whose runtime, in the converter these
// tests run too, needs what a limit of the process takes away: its checks of
// a type look at memory through a pipe, failing and reporting where no
// descriptor is left, and its shadow takes more address space than a limit
// leaves.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#endif

// Runs question-convert with `args`, each quoted; `prefix` goes before the
// program, to run it as another user for example (natively only).
CommandRun QuestionConvert(const std::vector<std::string>& args, const std::string& prefix = "");
