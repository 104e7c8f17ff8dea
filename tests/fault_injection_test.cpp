// Every call of the file-system layer made to fail in turn: after each run
// every question file holds its old bytes or its converted ones, no temporary
// file is left, and the walk has gone on past the file that failed.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "convert/posix_file_system.h"
#include "convert/question_rewrite.h"
#include "convert/question_tree.h"
#include "test_tree.h"

namespace {

enum class Call { Open, Read, Write, Close, Attributes, Rename, Remove, Listing, Memory };

const std::pair<Call, const char*> kCalls[] = {
    {Call::Open, "open"},
    {Call::Read, "read"},
    {Call::Write, "write"},
    {Call::Close, "close"},
    {Call::Attributes, "attribute change"},
    {Call::Rename, "rename"},
    {Call::Remove, "remove"},
    {Call::Listing, "directory listing"},
    {Call::Memory, "memory"},
};

// The POSIX backend with its N-th call of one kind made to fail.
class FaultyFileSystem : public PosixFileSystem {
  public:
    FaultyFileSystem(Call kind, int failing) : kind_(kind), failing_(failing) {}
    bool hit() const { return hit_; }

    bool ListSubfolders(const PathText& folder, FolderIdentity& identity,
                        std::vector<PathText>& names) override {
        return !Fails(Call::Listing) && PosixFileSystem::ListSubfolders(folder, identity, names);
    }
    OpenStatus OpenForReading(const PathText& file, FileHandle& handle, FileFacts& facts) override {
        if (Fails(Call::Open)) return OpenStatus::Refused;
        return PosixFileSystem::OpenForReading(file, handle, facts);
    }
    bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) override {
        return !Fails(Call::Read) && PosixFileSystem::Read(handle, into, capacity, count);
    }
    bool CreateForWriting(const PathText& file, const FileFacts& facts,
                          FileHandle& handle) override {
        return !Fails(Call::Open) && PosixFileSystem::CreateForWriting(file, facts, handle);
    }
    bool Write(FileHandle handle, const char* bytes, size_t count) override {
        // A failed write may still have written part of the bytes, as a full disk does.
        if (Fails(Call::Write)) return PosixFileSystem::Write(handle, bytes, count / 2) && false;
        return PosixFileSystem::Write(handle, bytes, count);
    }
    bool Close(FileHandle handle) override {
        // The descriptor is gone even when close reports an error.
        bool closed = PosixFileSystem::Close(handle);
        return !Fails(Call::Close) && closed;
    }
    bool ApplyAttributes(const PathText& file, const FileFacts& facts) override {
        return !Fails(Call::Attributes) && PosixFileSystem::ApplyAttributes(file, facts);
    }
    bool Replace(const PathText& from, const PathText& to) override {
        return !Fails(Call::Rename) && PosixFileSystem::Replace(from, to);
    }
    bool Remove(const PathText& file) override {
        return !Fails(Call::Remove) && PosixFileSystem::Remove(file);
    }
    void* Reallocate(void* block, size_t size) override {
        return Fails(Call::Memory) ? nullptr : PosixFileSystem::Reallocate(block, size);
    }

  private:
    bool Fails(Call call) {
        if (call != kind_ || ++count_ != failing_) return false;
        hit_ = true;
        return true;
    }

    Call kind_;
    int failing_;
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

TEST(FaultInjectionTest, EveryFailedCallLeavesEachFileWholeAndTheWalkGoesOn) {
    for (const auto& [call, name] : kCalls) {
        int runs = 0;
        for (int failing = 1;; ++failing, ++runs) {
            SCOPED_TRACE(std::string(name) + " call " + std::to_string(failing));
            TempFolder tree;
            auto files = MakeCourse(tree.path());
            FaultyFileSystem fs(call, failing);
            Counter counter;
            ConvertSubfolders(fs, tree.path().string(), counter);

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
            bool folderCall = call == Call::Listing;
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

}  // namespace
