// Rewrites that finish out of order are still reported in the walk's order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convert/walk/question_tree.h"
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& file, QuestionOutcome outcome) override {
        events.emplace_back(file, outcome);
    }
    std::vector<std::pair<std::string, QuestionOutcome>> events;
};

TEST(RewriteQueueTest, RewritesFinishingOutOfOrderAreReportedInTheWalksOrder) {
    TempFolder tree;
    for (char name = 'a'; name <= 'h'; ++name) {
        std::string folder(1, name);
        WriteBytes(tree.path() / folder / "question.xml",
                   name % 2 == 0 ? TextQuestion(folder) : "caf\xE9\n</xmlFile>\n");
    }
    // The walk's order is the order the folder lists its subfolders in.
    std::vector<std::pair<std::string, QuestionOutcome>> inOrder;
    for (const auto& entry : fs::directory_iterator(tree.path())) {
        bool text = entry.path().filename().string()[0] % 2 == 0;
        inOrder.emplace_back((entry.path() / "question.xml").string(),
                             text ? QuestionOutcome::Rewritten : QuestionOutcome::NotUtf8);
    }

    // The first file opened waits until three more are opened, and a moment
    // longer (two seconds at most): those finish first.
    SeamFileSystem fs;
    std::atomic<int> opened{0};
    fs.before = [&](Step step) {
        if (step != Step::OpenForReading) return false;
        if (opened.fetch_add(1) == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (opened.load() < 4 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    Recorder recorder;
    WalkOptions options;
    options.workers = 4;
    ConvertSubfolders(fs, tree.path().string(), recorder, options);

    EXPECT_EQ(recorder.events, inOrder);
}

}  // namespace
