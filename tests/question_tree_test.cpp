/*
 * Runs ConvertSubfolders over folder trees made for the occasion and checks what it reports and
 * which bytes it leaves on disk. The tests lay out question files and links below a TempFolder and
 * hand its root to Convert, whose Recorder keeps the reports for the comparisons afterwards. A
 * FailingFileSystem passed to Convert makes one chosen step fail, where the default backend works
 * on the real disk. The visiting order differs between file systems, so ListingOrder works it out
 * from the system's own listing.
 */
#include "convert/walk/question_tree.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <vector>

#include "convert/files/native_file_system.h"
#include "seam_file_system.h"
#include "test_tree.h"

namespace {

struct Event {
    PathText questionFile;
    QuestionOutcome outcome;
};

// Keeps the reports in the order they arrive. The vectors have no lock, so the reports must come
// one at a time, whichever thread does the rewriting.
class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) override {
        events.push_back({questionFile, outcome});
    }
    void OnFolderNotListed(const PathText& folder) override { notListed.push_back(folder); }

    // Drops the outcomes but keeps order and duplicates, so a folder visited twice or out of turn
    // shows in a comparison.
    std::vector<PathText> Files() const {
        std::vector<PathText> files;
        for (const Event& e : events) files.push_back(e.questionFile);
        return files;
    }
    // Gives the first outcome reported for the file. ADD_FAILURE does not end the function, so
    // Absent is returned as a filler; the test has failed by then, even where it expected Absent.
    QuestionOutcome OutcomeOf(const fs::path& file) const {
        for (const Event& e : events) {
            if (e.questionFile == PathTextOf(file)) return e.outcome;
        }
        ADD_FAILURE() << "no event for " << file;
        return QuestionOutcome::Absent;
    }

    std::vector<Event> events;
    std::vector<PathText> notListed;
};

// The rvalue reference lets a test pass a temporary such as FailingFileSystem(step), which lives
// until the call is over. The recorder is handed back as soon as ConvertSubfolders returns, so the
// last report has to be made by then.
Recorder Convert(const fs::path& root, FileSystem&& fs = NativeFileSystem()) {
    Recorder recorder;
    ConvertSubfolders(fs, PathTextOf(root), recorder);
    return recorder;
}

// The names in `folder`, in the order the system lists them.
std::vector<fs::path> ListedNames(const fs::path& folder) {
    std::vector<fs::path> names;
#ifdef _WIN32
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is stored before the next one is
    // asked for.
    do {
        names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
#else
    DIR* stream = opendir(folder.c_str());
    if (stream == nullptr) return names;
    while (const dirent* entry = readdir(stream)) names.push_back(entry->d_name);
    closedir(stream);
#endif
    return names;
}

// The order the walk must take: the listing's own, depth first, no sorting.
void ListingOrder(const fs::path& folder, std::vector<PathText>& files) {
    // The names are read completely before going deeper, so no listing stays open during the
    // recursion.
    std::vector<fs::path> names = ListedNames(folder);
    // An ordinary folder lists at least "." and "..", so no names means that it could not be
    // opened. ASSERT_FALSE leaves only this call and needs a void function, which is why the
    // result goes out through `files`.
    ASSERT_FALSE(names.empty()) << folder;
    std::vector<fs::path> subfolders;
    for (const fs::path& name : names) {
        // Without the test for "." and ".." the recursion would never end.
        if (name != "." && name != ".." && fs::is_directory(folder / name))
            subfolders.push_back(name);
    }
    for (const fs::path& name : subfolders) {
        // The path is expected whether or not the file exists, since the walk reports Absent too.
        // A folder comes before what is below it, and all of that before its next sibling.
        files.push_back(PathTextOf(folder / name / "question.xml"));
        ListingOrder(folder / name, files);
    }
}

bool HasTemporaryFile(const fs::path& root) {
    for (const fs::path& entry : EntriesBelow(root)) {
        if (entry.filename() == "question.xml_temp") return true;
    }
    return false;
}

TEST(ConvertSubfoldersTest, VisitsDepthFirstInListingOrder) {
    TempFolder tree;
    // The seven paths share parents and make thirteen folders, so thirteen reports are expected:
    // unit2 and unit2/lesson1, for example, count although they hold no question file.
    for (const char* folder : {"unit2/lesson1/q1", "unit1/lesson2/q2", "unit1/lesson1/q3",
                               "unit1/lesson1/q4", "unit3", ".hidden/q5", "unit2/lesson1/q6"}) {
        fs::create_directories(tree.path() / folder);
        WriteBytes(tree.path() / folder / "question.xml", TextQuestion("Q"));
    }
    std::vector<PathText> expected;
    ListingOrder(tree.path(), expected);
    EXPECT_EQ(Convert(tree.path()).Files(), expected);
}

TEST(ConvertSubfoldersTest, ConvertsEveryLevelButTheChosenFolder) {
    TempFolder tree;
    WriteBytes(tree.path() / "question.xml", TextQuestion("ROOT"));
    fs::path folder = tree.path();
    for (int depth = 1; depth <= 40; ++depth) {
        // The path grows with each round, so the levels are nested and `folder` ends as the
        // fortieth.
        folder /= "level" + std::to_string(depth);
        WriteBytes(folder / "question.xml", TextQuestion("Q" + std::to_string(depth)));
    }
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(ReadBytes(tree.path() / "question.xml"), TextQuestion("ROOT"));
    EXPECT_EQ(ReadBytes(folder / "question.xml"), ConvertedQuestion("Q40"));
    EXPECT_EQ(ReadBytes(folder.parent_path() / "question.xml"), ConvertedQuestion("Q39"));
    // One report for each level and none for the chosen folder, which is not even reported as
    // passed over.
    EXPECT_EQ(recorder.events.size(), 40u);
    EXPECT_FALSE(HasTemporaryFile(tree.path()));
}

TEST(ConvertSubfoldersTest, EndsOnALinkBackToAnAncestor) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    // One link is absolute and leads to the chosen folder, the other is relative and leads to the
    // folder it lies in. A single event means that neither is entered, so the chosen folder has to
    // count as visited from the start.
    ASSERT_TRUE(MakeFolderLink(tree.path(), tree.path() / "a/back-to-root"));
    ASSERT_TRUE(MakeFolderLink(".", tree.path() / "a/self"));
    Recorder recorder = Convert(tree.path());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), ConvertedQuestion("A"));
}

TEST(ConvertSubfoldersTest, ConvertsAFolderReachedTwiceOnce) {
    TempFolder tree;
    WriteBytes(tree.path() / "real/question.xml", TextQuestion("R"));
    ASSERT_TRUE(MakeFolderLink(tree.path() / "real", tree.path() / "alias"));
    Recorder recorder = Convert(tree.path());
    // Which of the two paths is reported depends on the listing, so only the count and the outcome
    // are compared. A second visit would add an event.
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].outcome, QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(tree.path() / "real/question.xml"), ConvertedQuestion("R"));
}

TEST(ConvertSubfoldersTest, EntersLinksToFolders) {
    TempFolder tree, elsewhere;
    WriteBytes(elsewhere.path() / "shared/question.xml", TextQuestion("S"));
    fs::create_directory(tree.path() / "unit");
    // The link leads out of the chosen tree, so the file converted here lies outside it.
    ASSERT_TRUE(MakeFolderLink(elsewhere.path() / "shared", tree.path() / "unit/linked"));
    Convert(tree.path());
    EXPECT_EQ(ReadBytes(elsewhere.path() / "shared/question.xml"), ConvertedQuestion("S"));
}

// A backend whose chosen call always fails, to show what a failed step leaves.
class FailingFileSystem : public SeamFileSystem {
  public:
    explicit FailingFileSystem(Step failing) {
        // A hook that returns true makes the step fail, each time it comes up and not just once.
        // The step is captured by value because the hook outlives the constructor's parameter.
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
    // Each step gets a fresh tree, so nothing left by one failure can hide or cause another. The
    // second folder shows that a failure in one file does not end the walk.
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
    // In whole seconds, which is all the standard library sets on Windows.
    fs::file_time_type old = std::chrono::time_point_cast<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(48));
    // Set after the file is written, as writing would bring the time back to now. Two days back,
    // it cannot be mistaken for the time of a new write.
    fs::last_write_time(file, old);
    // With writing made to fail, an attempt to rewrite would be reported as WriteFailed instead of
    // AlreadyConverted.
    Recorder recorder = Convert(tree.path(), FailingFileSystem(Step::Write));
    EXPECT_EQ(recorder.OutcomeOf(file), QuestionOutcome::AlreadyConverted);
    EXPECT_EQ(fs::last_write_time(file), old);
}

#ifndef _WIN32
// POSIX modes; the Win32 backend's own tests have its read-only attribute.
TEST(ConvertSubfoldersTest, LeavesAReadOnlyFileAndKeepsModes) {
    TempFolder tree;
    fs::path locked = tree.path() / "locked/question.xml";
    fs::path shared = tree.path() / "shared/question.xml";
    WriteBytes(locked, TextQuestion("L"));
    WriteBytes(shared, TextQuestion("S"));
    chmod(locked.c_str(), 0444);
    // The group's write bit is what a usual umask of 022 takes from a new file, leaving 0644.
    // Finding 0664 afterwards shows that the replacement was given the old mode.
    chmod(shared.c_str(), 0664);
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(recorder.OutcomeOf(locked), QuestionOutcome::ReadOnly);
    EXPECT_EQ(ReadBytes(locked), TextQuestion("L"));
    EXPECT_EQ(ReadBytes(shared), ConvertedQuestion("S"));
    struct stat facts;
    ASSERT_EQ(stat(shared.c_str(), &facts), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(facts.st_mode & 07777, 0664u);
}
#endif

TEST(ConvertSubfoldersTest, ReportsQuestionFilesThatAreNoFiles) {
    TempFolder tree;
    // Makes question.xml itself a folder, while "none" below gets no entry of that name at all.
    fs::create_directories(tree.path() / "folder/question.xml");
#ifndef _WIN32
    // Wine lists no link that leads nowhere.
    fs::create_directories(tree.path() / "dangling");
    fs::create_symlink(tree.path() / "nowhere", tree.path() / "dangling/question.xml");
#endif
    fs::create_directories(tree.path() / "none");
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "folder/question.xml"), QuestionOutcome::IsFolder);
#ifndef _WIN32
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "dangling/question.xml"),
              QuestionOutcome::CannotOpen);
#endif
    EXPECT_EQ(recorder.OutcomeOf(tree.path() / "none/question.xml"), QuestionOutcome::Absent);
}

#ifndef _WIN32
// Wine shows a link to a file as the file itself, and removing it removes
// what it leads to.
TEST(ConvertSubfoldersTest, ATemporaryNameInTheWayIsNeverWrittenThrough) {
    TempFolder tree, elsewhere;
    fs::path victim = elsewhere.path() / "victim.txt";
    WriteBytes(victim, "keep me");
    WriteBytes(tree.path() / "a/question.xml", TextQuestion("A"));
    fs::create_symlink(victim, tree.path() / "a/question.xml_temp");
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    // An ordinary leftover, next to the link in "a": neither may stop the conversion, and neither
    // may remain.
    WriteBytes(tree.path() / "b/question.xml_temp", "left by a run that was cut short");
    Convert(tree.path());
    EXPECT_EQ(ReadBytes(victim), "keep me");
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml"), ConvertedQuestion("A"));
    EXPECT_EQ(ReadBytes(tree.path() / "b/question.xml"), ConvertedQuestion("B"));
    EXPECT_FALSE(HasTemporaryFile(tree.path()));
}
#endif

TEST(ConvertSubfoldersTest, LeavesFilesThatCannotBeConvertedByteForByte) {
    TempFolder tree;
    // An empty file, a byte that is not UTF-8 before a line break, text without the closing tag,
    // and UTF-16 with its byte order mark. The last needs its length of 8, or the string would end
    // at the first zero byte.
    const std::string kBad[] = {"", "caf\xE9\n</xmlFile>\n", "<?xml?>\n<a>\n",
                                std::string("\xFF\xFE<\0?\0\n\0", 8)};
    for (size_t i = 0; i < std::size(kBad); ++i) {
        WriteBytes(tree.path() / std::to_string(i) / "question.xml", kBad[i]);
    }
    Recorder recorder = Convert(tree.path());
    for (size_t i = 0; i < std::size(kBad); ++i) {
        fs::path file = tree.path() / std::to_string(i) / "question.xml";
        EXPECT_EQ(ReadBytes(file), kBad[i]);
        // Any outcome that counts as passed over will do; the exact reason is not compared.
        EXPECT_TRUE(IsPassedOver(recorder.OutcomeOf(file)));
    }
}

}  // namespace
