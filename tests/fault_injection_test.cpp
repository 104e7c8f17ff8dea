// Every call of the file-system layer made to fail in turn: after each run
// every question file holds its old bytes or its converted ones, no temporary
// file is left, and the walk has gone on past the file that failed.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "convert/text/question_rewrite.h"
#include "convert/walk/question_tree.h"
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

const std::pair<Step, const char*> kCalls[] = {
    {Step::OpenFolder, "folder open"},
    {Step::List, "directory listing"},
    {Step::OpenForReading, "open"},
    {Step::Read, "read"},
    {Step::CheckReplaceable, "permission check"},
    {Step::CreateTemporary, "temporary file creation"},
    {Step::Write, "write"},
    {Step::FinishWriting, "end of writing"},
    {Step::KeepMetadata, "owner, mode and attribute copy"},
    {Step::Replace, "rename"},
    {Step::Memory, "memory"},
};

// The platform's backend with its N-th call of one kind made to fail; the calls
// of several workers are counted one at a time.
class FaultyFileSystem : public SeamFileSystem {
  public:
    FaultyFileSystem(Step kind, int failing) {
        before = [this, kind, failing](Step step) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (step != kind || ++count_ != failing) return false;
            hit_ = true;
            return true;
        };
    }
    bool hit() const { return hit_; }

  private:
    std::mutex mutex_;
    int count_ = 0;
    bool hit_ = false;
};

class Counter : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText&, QuestionOutcome outcome) override {
        if (IsPassedOver(outcome)) ++passedOver;
    }
    void OnFolderNotListed(const PathText&) override { ++notListed; }
    int passedOver = 0;
    int notListed = 0;
};

std::string Converted(const std::string& original) {
    ByteBuffer result;
    if (RewriteQuestionText(original, result) != RewriteVerdict::Rewritten) return original;
    return std::string(result.view());
}

const char* const kStaleTemporary = "a/b/question.xml_temp";

// A small course: several levels, a file already converted, one that cannot be.
std::map<std::string, std::string> MakeCourse(const fs::path& root) {
    const std::map<std::string, std::string> kFiles = {
        {"a/question.xml", TextQuestion("A")},       {"a/b/question.xml", TextQuestion("B")},
        {"a/b/c/question.xml", TextQuestion("C")},   {"d/question.xml", ConvertedQuestion("D")},
        {"e/question.xml", "caf\xE9\n</xmlFile>\n"}, {"f/g/question.xml", TextQuestion("G")},
    };
    for (const auto& [file, bytes] : kFiles) WriteBytes(root / file, bytes);
    // Left by an earlier run that was killed: it goes before the file's rewrite.
    WriteBytes(root / kStaleTemporary, "half a question");
    return kFiles;
}

class FaultInjectionTest : public testing::TestWithParam<unsigned> {};

TEST_P(FaultInjectionTest, EveryFailedCallLeavesEachFileWholeAndTheWalkGoesOn) {
    WalkOptions options;
    options.workers = GetParam();
    for (const auto& [call, name] : kCalls) {
        int runs = 0;
        for (int failing = 1;; ++failing, ++runs) {
            SCOPED_TRACE(std::string(name) + " call " + std::to_string(failing));
            TempFolder tree;
            auto files = MakeCourse(tree.path());
            FaultyFileSystem fs(call, failing);
            Counter counter;
            ConvertSubfolders(fs, PathTextOf(tree.path()), counter, options);

            int left = 0;
            for (const auto& [file, original] : files) {
                std::string now = ReadBytes(tree.path() / file);
                EXPECT_TRUE(now == original || now == Converted(original)) << file;
                if (now != Converted(original)) ++left;
            }
            for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
                bool stale = entry.path() == tree.path() / kStaleTemporary &&
                             ReadBytes(tree.path() / "a/b/question.xml") == TextQuestion("B");
                if (!stale) {
                    EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos)
                        << entry.path();
                }
            }
            if (!fs.hit()) {
                EXPECT_EQ(left, 0);
                break;
            }
            bool folderCall = call == Step::List || call == Step::OpenFolder;
            if (!folderCall) {
                // One file failed, and every other one was converted.
                EXPECT_LE(left, 1);
                EXPECT_GE(counter.passedOver, 1);
                EXPECT_LE(counter.passedOver, 2) << "the failed file and the Latin-1 one";
            } else {
                EXPECT_LE(counter.notListed, 1);
            }
            ASSERT_LT(failing, 200) << "the fault never stops being hit";
        }
        EXPECT_GT(runs, 0) << name << " calls are made";
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, FaultInjectionTest, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param);
                         });

}  // namespace
