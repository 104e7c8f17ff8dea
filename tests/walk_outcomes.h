/*
 * Converts a tree and gathers the walk's reports into an Outcomes value, which a test then asks
 * about single files. Absent reports are dropped on the way in, so `events` holds the question
 * files that were met. Once puts a step of the test inside a walk through the seam's `before`
 * hook.
 */
#pragma once

// What a walk reported of each question file, and the small steps the tests
// of a shared file system take around it.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "convert/files/native_file_system.h"
#include "convert/walk/question_tree.h"
#include "seam_file_system.h"
#include "test_tree.h"

class Outcomes : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& file, QuestionOutcome outcome) override {
        if (outcome != QuestionOutcome::Absent) events.push_back({file, outcome});
    }
    void OnFolderNotListed(const PathText& folder) override { notListed.push_back(folder); }
    QuestionOutcome Of(const fs::path& file) const {
        for (const auto& [path, outcome] : events) {
            // The first report of a path wins. A path without one fails the test but does not stop
            // it.
            if (path == PathTextOf(file)) return outcome;
        }
        ADD_FAILURE() << "no outcome for " << file;
        return QuestionOutcome::Absent;
    }
    std::vector<std::pair<PathText, QuestionOutcome>> events;
    std::vector<PathText> notListed;
};

inline Outcomes Convert(const fs::path& root, FileSystem& fs) {
    Outcomes outcomes;
    ConvertSubfolders(fs, PathTextOf(root), outcomes);
    return outcomes;
}

inline Outcomes Convert(const fs::path& root) {
    NativeFileSystem fs;
    return Convert(root, fs);
}

inline int CountTemporaryFiles(const fs::path& root) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "question.xml_temp") ++count;
    }
    return count;
}

// Calls `step` once, the first time the seam reaches `at`.
inline void Once(SeamFileSystem& fs, Step at, std::function<void()> step) {
    // `done` lives in the hook itself, hence mutable. It is set before the step runs, so a step
    // that reaches `at` again through the same seam does not start itself anew.
    fs.before = [at, step, done = false](Step now) mutable {
        if (now == at && !done) {
            done = true;
            step();
        }
        return false;
    };
}
