#include "question_file.h"

#include <cstdint>
#include <utility>

#include "byte_buffer.h"
#include "question_rewrite.h"

namespace {

// Closes its file on every return that has not closed it already.
class OpenFile {
  public:
    explicit OpenFile(FileSystem& fs) : fs_(fs) {}
    ~OpenFile() {
        if (handle_ != kClosed) fs_.Close(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    FileHandle& handle() { return handle_; }
    bool Close() { return fs_.Close(std::exchange(handle_, kClosed)); }

  private:
    static constexpr FileHandle kClosed = -1;
    FileSystem& fs_;
    FileHandle handle_ = kClosed;
};

// Reads the whole file into `bytes`. False, with what became of the file in
// `failure`, when it could not be read whole.
bool ReadWholeFile(FileSystem& fs, const PathText& path, ByteBuffer& bytes, FileFacts& facts,
                   QuestionOutcome& failure) {
    OpenFile file(fs);
    switch (fs.OpenForReading(path, file.handle(), facts)) {
        case OpenStatus::Opened:
            break;
        case OpenStatus::Absent:
            failure = QuestionOutcome::Absent;
            return false;
        case OpenStatus::IsFolder:
            failure = QuestionOutcome::IsFolder;
            return false;
        case OpenStatus::Refused:
            failure = QuestionOutcome::CannotOpen;
            return false;
    }
    failure = QuestionOutcome::OutOfMemory;
    // One byte more than the size, so that the end is found in the same read.
    if (facts.size >= SIZE_MAX / 2 || !bytes.Reserve(static_cast<size_t>(facts.size) + 1)) {
        return false;
    }
    for (;;) {
        // The file may have grown since its size was taken.
        if (bytes.size() == bytes.capacity() && !bytes.Reserve(bytes.capacity() * 2)) return false;
        size_t room = bytes.capacity() - bytes.size();
        size_t count = 0;
        if (!fs.Read(file.handle(), bytes.SpareRoom(room), room, count)) break;
        bytes.Commit(count);
        // A regular file reads short only at its end.
        if (count < room) {
            if (file.Close()) return true;
            break;
        }
    }
    failure = QuestionOutcome::ReadFailed;
    return false;
}

bool WriteWholeFile(FileSystem& fs, const PathText& path, const ByteBuffer& bytes,
                    const FileFacts& facts) {
    OpenFile file(fs);
    if (!fs.CreateForWriting(path, facts, file.handle())) {
        // A temporary file left by an earlier run that was cut short goes first.
        if (!fs.Remove(path) || !fs.CreateForWriting(path, facts, file.handle())) return false;
    }
    if (!fs.Write(file.handle(), bytes.data(), bytes.size())) return false;
    return file.Close();
}

// Stores `bytes` as `path` through the temporary name beside it. On failure
// `path` keeps its old bytes and no temporary file is left.
QuestionOutcome StoreReplacing(FileSystem& fs, const PathText& path, const ByteBuffer& bytes,
                               const FileFacts& facts) {
    PathText temporary = AppendToPath(path, "_temp");
    if (!WriteWholeFile(fs, temporary, bytes, facts) || !fs.ApplyAttributes(temporary, facts)) {
        fs.Remove(temporary);
        return QuestionOutcome::WriteFailed;
    }
    if (!fs.Replace(temporary, path)) {
        fs.Remove(temporary);
        return QuestionOutcome::ReplaceFailed;
    }
    return QuestionOutcome::Rewritten;
}

QuestionOutcome FromVerdict(RewriteVerdict verdict) {
    switch (verdict) {
        case RewriteVerdict::NotUtf8:
            return QuestionOutcome::NotUtf8;
        case RewriteVerdict::NoClosingLine:
            return QuestionOutcome::NoClosingLine;
        case RewriteVerdict::OutOfMemory:
            return QuestionOutcome::OutOfMemory;
        case RewriteVerdict::Rewritten:
            break;
    }
    return QuestionOutcome::Rewritten;
}

}  // namespace

bool IsPassedOver(QuestionOutcome outcome) {
    return outcome != QuestionOutcome::Absent && outcome != QuestionOutcome::Rewritten &&
           outcome != QuestionOutcome::AlreadyConverted;
}

const char* DescribeOutcome(QuestionOutcome outcome) {
    switch (outcome) {
        case QuestionOutcome::Absent:
            return "no question file";
        case QuestionOutcome::Rewritten:
            return "rewritten";
        case QuestionOutcome::AlreadyConverted:
            return "already converted";
        case QuestionOutcome::IsFolder:
            return "is a folder, not a file";
        case QuestionOutcome::CannotOpen:
            return "cannot be opened for reading";
        case QuestionOutcome::ReadFailed:
            return "cannot be read";
        case QuestionOutcome::NotUtf8:
            return "not valid UTF-8";
        case QuestionOutcome::NoClosingLine:
            return "no line holding </xmlFile> after the first";
        case QuestionOutcome::ReadOnly:
            return "read-only";
        case QuestionOutcome::OutOfMemory:
            return "out of memory";
        case QuestionOutcome::WriteFailed:
            return "the new version could not be written";
        case QuestionOutcome::ReplaceFailed:
            return "the file could not be replaced";
    }
    return "unknown";
}

QuestionOutcome RewriteQuestionFile(FileSystem& fs, const PathText& questionFile) {
    ByteBuffer original(fs);
    FileFacts facts;
    QuestionOutcome failure;
    if (!ReadWholeFile(fs, questionFile, original, facts, failure)) return failure;

    if (IsInConvertedForm(original.view())) return QuestionOutcome::AlreadyConverted;
    ByteBuffer converted(fs);
    RewriteVerdict verdict = RewriteQuestionText(original.view(), converted);
    if (verdict != RewriteVerdict::Rewritten) return FromVerdict(verdict);
    if (converted.view() == original.view()) return QuestionOutcome::AlreadyConverted;
    if (facts.readOnly) return QuestionOutcome::ReadOnly;

    original.Release();  // only the new bytes are needed from here on
    return StoreReplacing(fs, questionFile, converted, facts);
}
