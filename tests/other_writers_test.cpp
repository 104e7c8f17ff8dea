// Other runs and editors at work on the files of a run, on either backend:
// a race is made to happen at a chosen step through the file-system seam,
// never by timing. The cases that rest on POSIX alone (the exchange of two
// names, advisory locks through a descriptor) are in shared_tree_test.cpp.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <string>

#include "test_tree.h"
#include "walk_outcomes.h"

namespace {

TEST(OtherRunTest, ALiveRunsTemporaryFileIsNeverTakenForALeftover) {
    TempFolder tree;
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, TextQuestion("A"));
    SeamFileSystem first;
    Outcomes second;
    // The second run comes while the first writes its temporary file.
    Once(first, Step::Write, [&] { second = Convert(tree.path()); });
    Outcomes outcomes = Convert(tree.path(), first);
    EXPECT_EQ(second.Of(file), QuestionOutcome::HeldByAnotherRun);
    EXPECT_EQ(outcomes.Of(file), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(file), ConvertedQuestion("A"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

// A file another program holds as each system lets it: an exclusive lock
// (POSIX), or an open that shares nothing (Win32).
class HeldFile {
  public:
    explicit HeldFile(const fs::path& file) {
#ifdef _WIN32
        handle_ = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
#endif
    }
    ~HeldFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (fd_ >= 0) close(fd_);
#endif
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return held_; }

  private:
#ifdef _WIN32
    HANDLE handle_;
#else
    int fd_;
#endif
    bool held_;
};

TEST(OtherRunTest, AFileAnotherProgramHoldsLockedIsLeftAsItWas) {
    TempFolder tree;
    fs::path file = tree.path() / "a/question.xml";
    WriteBytes(file, TextQuestion("A"));
    {
        HeldFile held(file);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(Convert(tree.path()).Of(file), QuestionOutcome::HeldByAnotherProgram);
    }
    EXPECT_EQ(ReadBytes(file), TextQuestion("A"));
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

TEST(OtherRunTest, ALeftoverBesideAConvertedFileGoes) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml", ConvertedQuestion("A"));
    WriteBytes(tree.path() / "a/question.xml_temp", TextQuestion("A"));
    EXPECT_EQ(Convert(tree.path()).Of(tree.path() / "a/question.xml"),
              QuestionOutcome::AlreadyConverted);
    EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
}

// Where a replacement renames in two steps (a share that removes the file
// renamed over first), a cut between them leaves the new version only at
// the temporary name: without its question file, it is not taken for a leftover.
TEST(OtherRunTest, ALeftoverWithoutItsQuestionFileStays) {
    TempFolder tree;
    WriteBytes(tree.path() / "a/question.xml_temp", ConvertedQuestion("A"));
    WriteBytes(tree.path() / "b/question.xml", TextQuestion("B"));
    EXPECT_EQ(Convert(tree.path()).Of(tree.path() / "b/question.xml"), QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadBytes(tree.path() / "a/question.xml_temp"), ConvertedQuestion("A"));
}

// Writes `bytes` over the start of `file`, in place, keeping what lies past them.
void WriteInPlace(const fs::path& file, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(out.is_open()) << file;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush().good());
}

struct Edit {
    const char* name;
    std::function<void(const fs::path& file)> save;
};

TEST(EditorTest, AnEditBeforeTheReplacementIsKept) {
    const std::string kEdited = TextQuestion("EDITED BY HAND");
    const Edit kEdits[] = {
        {"written in place, same size",
         [](const fs::path& file) {
             std::string bytes = ReadBytes(file);
             bytes[bytes.find("<QuestionID>A") + 12] = 'B';
             WriteInPlace(file, bytes);
         }},
        {"written in place, longer",
         [&](const fs::path& file) {
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             out.write(kEdited.data(), static_cast<std::streamsize>(kEdited.size()));
             ASSERT_TRUE(out.flush().good());
         }},
        {"a new file renamed over it",
         [&](const fs::path& file) {
             fs::path saved = fs::path(file) += ".swp";
             WriteBytes(saved, kEdited);
             fs::rename(saved, file);
         }},
        {"removed", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        TempFolder tree;
        fs::path file = tree.path() / "a/question.xml";
        WriteBytes(file, TextQuestion("A"));
        SeamFileSystem fs;
        std::string saved;
        Once(fs, Step::Replace, [&] {
            edit.save(file);
            saved = fs::exists(file) ? ReadBytes(file) : "";
        });
        Outcomes outcomes = Convert(tree.path(), fs);
        EXPECT_EQ(outcomes.Of(file), QuestionOutcome::Changed);
        EXPECT_EQ(fs::exists(file) ? ReadBytes(file) : "", saved);
        EXPECT_EQ(CountTemporaryFiles(tree.path()), 0);
    }
}

}  // namespace
