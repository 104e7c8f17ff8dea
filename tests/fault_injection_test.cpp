// Every call of the file-system layer made to fail in turn: after each run
// every question file holds its old bytes or its converted ones, no temporary
// file is left, and the walk has gone on past the file that failed. With
// backups, each file converted has its original at its backup path, and each
// one left keeps the backup an earlier run made of it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "convert/files/backup_folder.h"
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
    {Step::OpenOrMakeFolder, "backup folder's open or creation"},
    {Step::StoreCopy, "backup's copy"},
    {Step::KeepCopy, "removal of the backup a copy displaced"},
    {Step::TakeBackCopy, "backup's take-back"},
};

// The platform's backend with its N-th call of one kind made to fail; the calls
// of several workers are counted one at a time. A take-back is made only for
// a replacement that failed: its N-th is that of the N-th replacement, made
// to fail first, and the next take-back, whichever worker makes it, fails
// (a later replacement of another worker must not call it off).
class FaultyFileSystem : public SeamFileSystem {
  public:
    FaultyFileSystem(Step kind, int failing) {
        before = [this, kind, failing](Step step) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (kind == Step::TakeBackCopy && step == Step::Replace) {
                if (++count_ != failing) return false;
                takingBack_ = true;
                hit_ = true;
                return true;
            }
            if (kind == Step::TakeBackCopy) {
                if (step != kind || !takingBack_) return false;
                takingBack_ = false;
            } else if (step != kind || ++count_ != failing) {
                return false;
            }
            hit_ = true;
            return true;
        };
    }
    bool hit() const { return hit_; }

  private:
    std::mutex mutex_;
    int count_ = 0;
    bool takingBack_ = false;
    bool hit_ = false;
};

class Counter : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& path, QuestionOutcome outcome) override {
        if (!IsPassedOver(outcome)) return;
        ++passedOver;
        passedOverAs += PathToUtf8(path) + ": " + DescribeOutcome(outcome) + "\n";
    }
    void OnFolderNotListed(const PathText&) override { ++notListed; }
    int passedOver = 0;
    int notListed = 0;
    std::string passedOverAs;  // each file passed over, with its reason
};

std::string Converted(const std::string& original) {
    ByteBuffer result;
    if (RewriteQuestionText(original, result) != RewriteVerdict::Rewritten) return original;
    return std::string(result.view());
}

const char* const kStaleTemporary = "a/b/question.xml_temp";
// A file an earlier run converted, kept, and that was edited back since.
const char* const kEditedBack = "f/g/question.xml";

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

// Which backup each file has: its converted files' originals, and the
// backup an earlier run left of each other one.
void ExpectBackups(const fs::path& root, const fs::path& kept,
                   const std::map<std::string, std::string>& files, std::optional<Step> failed) {
    for (const auto& [file, original] : files) {
        std::string now = ReadBytes(root / file);
        bool there = fs::exists(kept / file);
        if (now != original) {
            EXPECT_TRUE(there && ReadBytes(kept / file) == original) << file;
        } else if (file == kEditedBack) {
            // A failed take-back leaves the copy of the file, which is still in the course.
            std::string backup = ReadBytes(kept / file);
            EXPECT_TRUE(backup == TextQuestion("F") ||
                        (failed == Step::TakeBackCopy && backup == original))
                << file;
        } else if (failed != Step::TakeBackCopy) {
            EXPECT_FALSE(there) << file;
        }
    }
    // The displaced backup whose removal or take-back failed is left to the
    // next run, under its temporary name or the one it was moved aside to.
    if (failed == Step::KeepCopy || failed == Step::TakeBackCopy) return;
    for (const auto& entry : fs::recursive_directory_iterator(kept)) {
        EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().string().find("_prev"), std::string::npos) << entry.path();
    }
}

// The number of workers, and whether each original is kept in a backup folder.
class FaultInjectionTest : public testing::TestWithParam<std::tuple<unsigned, bool>> {};

TEST_P(FaultInjectionTest, EveryFailedCallLeavesEachFileWholeAndTheWalkGoesOn) {
    WalkOptions options;
    options.workers = std::get<0>(GetParam());
    const bool backingUp = std::get<1>(GetParam());
    for (const auto& [call, name] : kCalls) {
        bool backupCall = call == Step::OpenOrMakeFolder || call == Step::StoreCopy ||
                          call == Step::KeepCopy || call == Step::TakeBackCopy;
        if (backupCall && !backingUp) continue;
        int runs = 0;
        for (int failing = 1;; ++failing, ++runs) {
            SCOPED_TRACE(std::string(name) + " call " + std::to_string(failing));
            TempFolder tree;
            fs::path root = tree.path() / "course";
            fs::path kept = tree.path() / "kept";
            auto files = MakeCourse(root);
            FaultyFileSystem fs(call, failing);
            Counter counter;
            std::unique_ptr<BackupFolder> backup;
            if (backingUp) {
                WriteBytes(kept / kEditedBack, TextQuestion("F"));
                // Opened past the seam, so that the walk's own calls are those counted.
                NativeFileSystem native;
                FolderHandle folder, walked;
                EXPECT_TRUE(native.OpenFolder(PathTextOf(kept), folder));
                backup = std::make_unique<BackupFolder>(fs, folder);
                EXPECT_TRUE(native.OpenFolder(PathTextOf(root), walked));
                backup->AddWalked(walked.identity);
                backup->WalkBelow(PathText());
                native.CloseFolder(walked);
                options.backup = backup.get();
            }
            ConvertSubfolders(fs, PathTextOf(root), counter, options);
            backup.reset();

            int left = 0;
            for (const auto& [file, original] : files) {
                std::string now = ReadBytes(root / file);
                EXPECT_TRUE(now == original || now == Converted(original)) << file;
                if (now != Converted(original)) ++left;
            }
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                bool stale = entry.path() == root / kStaleTemporary &&
                             ReadBytes(root / "a/b/question.xml") == TextQuestion("B");
                if (!stale) {
                    EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos)
                        << entry.path();
                }
            }
            if (backingUp) {
                ExpectBackups(root, kept, files,
                              fs.hit() ? std::optional<Step>(call) : std::nullopt);
            }
            if (!fs.hit()) {
                EXPECT_EQ(left, 0) << counter.passedOverAs;
                break;
            }
            bool folderCall = call == Step::List || call == Step::OpenFolder;
            if (!folderCall) {
                // One file failed, and every other one was converted. A
                // failed removal of what a backup displaced costs no file.
                EXPECT_LE(left, 1);
                EXPECT_LE(counter.passedOver, 2) << "the failed file and the Latin-1 one";
                if (call != Step::KeepCopy) {
                    EXPECT_GE(counter.passedOver, 1);
                }
            } else {
                EXPECT_LE(counter.notListed, 1);
            }
            ASSERT_LT(failing, 200) << "the fault never stops being hit";
        }
        EXPECT_GT(runs, 0) << name << " calls are made";
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, FaultInjectionTest,
                         testing::Combine(testing::Values(1u, 4u), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<unsigned, bool>>& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "WithBackups" : "");
                         });

}  // namespace
