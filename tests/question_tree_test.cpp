#include "convert/walk/question_tree.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "convert/files/posix_file_system.h"
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

struct Event {
    std::string questionFile;
    QuestionOutcome outcome;
};

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) override {
        events.push_back({questionFile, outcome});
    }
    void OnFolderNotListed(const PathText& folder) override { notListed.push_back(folder); }

    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const Event& e : events) files.push_back(e.questionFile);
        return files;
    }
    QuestionOutcome OutcomeOf(const fs::path& file) const {
        for (const Event& e : events) {
            if (e.questionFile == file.string()) return e.outcome;
        }
        ADD_FAILURE() << "no event for " << file;
        return QuestionOutcome::Absent;
    }

    std::vector<Event> events;
    std::vector<std::string> notListed;
};

Recorder Convert(const fs::path& root, FileSystem&& fs = PosixFileSystem()) {
    Recorder recorder;
    ConvertSubfolders(fs, root.string(), recorder);
    return recorder;
}

// The order the walk must take: readdir's own, depth first, no sorting.
void ListingOrder(const fs::path& folder, std::vector<std::string>& files) {
    DIR* stream = opendir(folder.c_str());
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> subfolders;
    while (const dirent* entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && fs::is_directory(folder / name))
            subfolders.push_back(name);
    }
    closedir(stream);
    for (const std::string& name : subfolders) {
        files.push_back((folder / name / "question.xml").string());
        ListingOrder(folder / name, files);
    }
}

bool HasTemporaryFile(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "question.xml_temp") return true;
    }
    return false;
}

TEST(ConvertSubfoldersTest, VisitsDepthFirstInListingOrder) {
    TempFolder tree;
    for (const char* folder : {"unit2/lesson1/q1", "unit1/lesson2/q2", "unit1/lesson1/q3",
                               "unit1/lesson1/q4", "unit3", ".hidden/q5", "unit2/lesson1/q6"}) {
        fs::create_directories(tree.path() / folder);
        WriteBytes(tree.path() / folder / "question.xml", TextQuestion("Q"));
    }
    std::vector<std::string> expected;
    ListingOrder(tree.path(), expected);
    EXPECT_EQ(Convert(tree.path()).Files(), expected);
}

TEST(ConvertSubfoldersTest, ConvertsEveryLevelButTheChosenFolder) {
    TempFolder tree;
    WriteBytes(tree.path() / "question.xml", TextQuestion("ROOT"));
    fs::path folder = tree.path();
    for (int depth = 1; depth <= 40; ++depth) {
        folder /= "level" + std::to_string(depth);
        WriteBytes(folder / "question.xml", TextQuestion("Q" + std::to_string(depth)));
    }
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(ReadBytes(tree.path() / "question.xml"), TextQuestion("ROOT"));
    EXPECT_EQ(ReadBytes(folder / "question.xml"), ConvertedQuestion("Q40"));
    EXPECT_EQ(ReadBytes(folder.parent_path() / "question.xml"), ConvertedQuestion("Q39"));
    EXPECT_EQ(recorder.events.size(), 40u);
    EXPECT_FALSE(HasTemporaryFile(tree.path()));
}

TEST(ConvertSubfoldersTest, EndsOnALinkBackToAnAncestor) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    fs::create_directory_symlink(tree.path(), tree.path() / "a/back-to-root");
    fs::create_directory_symlink(".", tree.path() / "a/self");
    Recorder recorder = Convert(tree.path());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), ConvertedQuestion("A"));
}

TEST(ConvertSubfoldersTest, ConvertsAFolderReachedTwiceOnce) {
    TempFolder tree;
    WriteBytes(tree.path() / "real/question.xml", TextQuestion("R"));
    fs::create_directory_symlink(tree.path() / "real", tree.path() / "alias");
    Recorder recorder = Convert(tree.path());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].outcome, QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(tree.path() / "real/question.xml"), ConvertedQuestion("R"));
}

TEST(ConvertSubfoldersTest, EntersLinksToFolders) {
    TempFolder tree, elsewhere;
    WriteBytes(elsewhere.path() / "shared/question.xml", TextQuestion("S"));
    fs::create_directory(tree.path() / "unit");
    fs::create_directory_symlink(elsewhere.path() / "shared", tree.path() / "unit/linked");
    Convert(tree.path());
    EXPECT_EQ(ReadBytes(elsewhere.path() / "shared/question.xml"), ConvertedQuestion("S"));
}

// A backend whose chosen call always fails, to show what a failed step leaves.
class FailingFileSystem : public SeamFileSystem {
  public:
    explicit FailingFileSystem(Step failing) {
        before = [failing](Step step) { return step == failing; };
    }
};

TEST(ConvertSubfoldersTest, AFailedStepLeavesTheOldBytesAndNoTemporaryFile) {
    const std::pair<Step, QuestionOutcome> kSteps[] = {
        {Step::Write, QuestionOutcome::WriteFailed},
        {Step::FinishWriting, QuestionOutcome::WriteFailed},
        {Step::KeepMetadata, QuestionOutcome::MetadataNotKept},
        {Step::Replace, QuestionOutcome::ReplaceFailed},
    };
    for (const auto& [step, outcome] : kSteps) {
        TempFolder tree;
        WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
        WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
        Recorder recorder = Convert(tree.path(), FailingFileSystem(step));
        EXPECT_EQ(recorder.OutcomeOf(tree.path() / "a/question.xml"), outcome);
        EXPECT_EQ(recorder.events.size(), 2u) << "the walk goes on";
        EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), TextQuestion("A"));
        EXPECT_EQ(ReadBytes(tree.path() / "b/question.xml"), TextQuestion("B"));
        EXPECT_FALSE(HasTemporaryFile(tree.path()));
    }
}

TEST(ConvertSubfoldersTest, DoesNotWriteAFileThatNeedsNoChange) {
    TempFolder tree;
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, ConvertedQuestion("A"));
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(file, old);
    Recorder recorder = Convert(tree.path(), FailingFileSystem(Step::Write));
    EXPECT_EQ(recorder.OutcomeOf(file), QuestionOutcome::AlreadyConverted);
    EXPECT_EQ(fs::last_write_time(file), old);
}

TEST(ConvertSubfoldersTest, LeavesAReadOnlyFileAndKeepsModes) {
    TempFolder tree;
    fs::path locked = tree.path() / "locked/question.xml";
    fs::path shared = tree.path() / "shared/question.xml";
    WriteBytes(locked, TextQuestion("L"));
    WriteBytes(shared, TextQuestion("S"));
    chmod(locked.c_str(), 0444);
    chmod(shared.c_str(), 0664);
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(recorder.OutcomeOf(locked), QuestionOutcome::ReadOnly);
    EXPECT_EQ(ReadBytes(locked), TextQuestion("L"));
    EXPECT_EQ(ReadBytes(shared), ConvertedQuestion("S"));
    struct stat facts;
    ASSERT_EQ(stat(shared.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0664u);
}

TEST(ConvertSubfoldersTest, ReportsQuestionFilesThatAreNoFiles) {
    TempFolder tree;
    fs::create_directories(tree.path() / "folder/question.xml");
    fs::create_directories(tree.path() / "dangling");
    fs::create_symlink(tree.path() / "nowhere", tree.path() / "dangling/question.xml");
    fs::create_directories(tree.path() / "none");
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "folder/question.xml"), QuestionOutcome::IsFolder);
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "dangling/question.xml"),
              QuestionOutcome::CannotOpen);
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "none/question.xml"), QuestionOutcome::Absent);
}

TEST(ConvertSubfoldersTest, ATemporaryNameInTheWayIsNeverWrittenThrough) {
    TempFolder tree, elsewhere;
    fs::path victim = elsewhere.path() / "victim.txt";
    WriteBytes(victim, "keep me");
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    fs::create_symlink(victim, tree.path() / "a/question.xml_temp");
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    WriteBytes(tree.path() / "b/question.xml_temp", "left by a run that was cut short");
    Convert(tree.path());
    EXPECT_EQ(ReadBytes(victim), "keep me");
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), ConvertedQuestion("A"));
    EXPECT_EQ(ReadBytes(tree.path() / "b/question.xml"), ConvertedQuestion("B"));
    EXPECT_FALSE(HasTemporaryFile(tree.path()));
}

TEST(ConvertSubfoldersTest, LeavesFilesThatCannotBeConvertedByteForByte) {
    TempFolder tree;
    const std::string kBad[] = {"", "caf\xE9\n</xmlFile>\n", "<?xml?>\n<a>\n",
                                std::string("\xFF\xFE<\0?\0\n\0", 8)};
    for (size_t i = 0; i < std::size(kBad); ++i) {
        WriteBytes(tree.path() / std::to_string(i) / "question.xml", kBad[i]);
    }
    Recorder recorder = Convert(tree.path());
    for (size_t i = 0; i < std::size(kBad); ++i) {
        fs::path file = tree.path() / std::to_string(i) / "question.xml";
        EXPECT_EQ(ReadBytes(file), kBad[i]);
        EXPECT_TRUE(IsPassedOver(recorder.OutcomeOf(file)));
    }
}

}  // namespace
