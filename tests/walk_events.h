/*
 * Turns a walk into a flat list of events, so that two walks can be compared with == and a
 * mismatch printed in words. Walk hands a Recorder to ConvertSubfolders, which calls it back as it
 * goes, and returns the events in the order of those calls. Moved rewrites the paths in such a
 * list, so that walks of two copies of a tree compare equal.
 */
#pragma once

// What a walk told its observer, in order, for tests that compare one walk
// with another.

#include <ostream>
#include <string>
#include <vector>

#include "convert/files/native_file_system.h"
#include "convert/walk/question_tree.h"
#include "test_tree.h"

struct Event {
    std::string kind;
    PathText path;
    QuestionOutcome outcome;
    bool operator==(const Event& other) const {
        return kind == other.kind && path == other.path && outcome == other.outcome;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.kind << " " << PathForReport(e.path) << " " << DescribeOutcome(e.outcome);
}

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& file, QuestionOutcome outcome) override {
        events.push_back({"file", file, outcome});
    }
    void OnFolderNotListed(const PathText& folder) override {
        // Folder events carry no outcome of their own: Absent fills the field, and equality rests
        // on kind and path.
        events.push_back({"not listed", folder, QuestionOutcome::Absent});
    }
    void OnFolderMetAgain(const PathText& folder) override {
        events.push_back({"met again", folder, QuestionOutcome::Absent});
    }
    void OnBackupFolderMet(const PathText& folder) override {
        events.push_back({"backup folder", folder, QuestionOutcome::Absent});
    }
    std::vector<Event> events;
};

inline std::vector<Event> Walk(const fs::path& root, const WalkOptions& options, FileSystem& fs) {
    Recorder recorder;
    ConvertSubfolders(fs, PathTextOf(root), recorder, options);
    return recorder.events;
}

inline std::vector<Event> Walk(const fs::path& root, const WalkOptions& options) {
    NativeFileSystem fs;
    return Walk(root, options, fs);
}

// The events of a walk of `from` as a walk of `to` gives them.
inline std::vector<Event> Moved(std::vector<Event> events, const fs::path& from,
                                const fs::path& to) {
    // Each path must begin with `from`, as only its length is cut off: from /a/one to /b, /a/one/q
    // becomes /b/q.
    for (Event& e : events) e.path.replace(0, PathTextOf(from).size(), PathTextOf(to));
    return events;
}
