#include "convert/files/question_file.h"

#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include "convert/files/backup_folder.h"
#include "convert/text/byte_buffer.h"
#include "convert/text/question_rewrite.h"

namespace {

// A question file open for reading, closed with its home folder on every return.
class OpenSource {
  public:
    explicit OpenSource(FileSystem& fs) : fs_(fs) {}
    ~OpenSource() { fs_.CloseSource(file_); }
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    SourceFile& file() { return file_; }

  private:
    FileSystem& fs_;
    SourceFile file_;
};

// The temporary file while it is being made: discarded on every return that
// has not put it in place.
class Temporary {
  public:
    Temporary(FileSystem& fs, const SourceFile& file) : fs_(fs), file_(file) {}
    ~Temporary() {
        if (made_.handle != kNoHandle) fs_.DiscardTemporary(file_, made_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    TemporaryFile& made() { return made_; }
    FileHandle handle() const { return made_.handle; }
    // After a replacement the temporary file is the question file: nothing to discard.
    void PutInPlace() { made_.handle = kNoHandle; }

  private:
    FileSystem& fs_;
    const SourceFile& file_;
    TemporaryFile made_;
};

QuestionOutcome FromOpenStatus(OpenStatus status) {
    switch (status) {
        case OpenStatus::Absent:
            return QuestionOutcome::Absent;
        case OpenStatus::IsFolder:
            return QuestionOutcome::IsFolder;
        case OpenStatus::NotRegular:
            return QuestionOutcome::NotRegular;
        case OpenStatus::LinkToOthersFile:
            return QuestionOutcome::LinkToOthersFile;
        case OpenStatus::LinkNotKept:
            return QuestionOutcome::LinkNotKept;
        case OpenStatus::Held:
            return QuestionOutcome::HeldByAnotherProgram;
        case OpenStatus::Refused:
        case OpenStatus::Opened:
            break;
    }
    return QuestionOutcome::CannotOpen;
}

// The outcome of a call that failed, noting in `exhausted` whether it failed
// for want of the process's descriptors or memory; asked before any other call.
QuestionOutcome Failed(FileSystem& fs, QuestionOutcome outcome, bool& exhausted) {
    if (fs.LastFailureWasExhaustion()) exhausted = true;
    return outcome;
}

// Reads the whole open file into `bytes`: nothing when it was read whole,
// else why it could not be.
std::optional<QuestionOutcome> ReadWholeFile(FileSystem& fs, const SourceFile& file,
                                             ByteBuffer& bytes, bool& exhausted) {
    // One byte more than the size, so that the end is found in the same read.
    if (file.facts.size >= SIZE_MAX / 2 ||
        !bytes.Reserve(static_cast<size_t>(file.facts.size) + 1)) {
        return QuestionOutcome::OutOfMemory;
    }
    for (;;) {
        // The file may have grown since its size was taken: as much room
        // again, grown by the buffer, which guards the size against overflow.
        size_t room = bytes.capacity() - bytes.size();
        if (room == 0) room = bytes.capacity();
        char* into = bytes.SpareRoom(room);
        if (into == nullptr) return QuestionOutcome::OutOfMemory;
        room = bytes.capacity() - bytes.size();
        size_t count = 0;
        if (!fs.Read(file.handle, into, room, count)) {
            return Failed(fs, QuestionOutcome::ReadFailed, exhausted);
        }
        bytes.Commit(count);
        // A regular file reads short only at its end.
        if (count < room) return std::nullopt;
    }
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

// Why the running user may not put a new version in place of the file;
// nothing when they may.
std::optional<QuestionOutcome> CheckMayReplace(FileSystem& fs, SourceFile& file, bool& exhausted) {
    if (file.facts.readOnly) return QuestionOutcome::ReadOnly;
    switch (fs.CheckReplaceable(file)) {
        case ReplaceAccess::NoWritePermission:
            return Failed(fs, QuestionOutcome::NoWritePermission, exhausted);
        case ReplaceAccess::ReadOnlyFileSystem:
            return QuestionOutcome::ReadOnlyFileSystem;
        case ReplaceAccess::FileImmutable:
            return QuestionOutcome::FileImmutable;
        case ReplaceAccess::FolderForbids:
            return QuestionOutcome::FolderForbids;
        case ReplaceAccess::Changed:
            return QuestionOutcome::Changed;
        case ReplaceAccess::Allowed:
            break;
    }
    // A new version would split the names, leaving the others with the old bytes.
    if (file.facts.links > 1) return QuestionOutcome::HasOtherLinks;
    return std::nullopt;
}

// Stores `bytes` in place of the file through the temporary name beside it,
// and first `original`, the version read, at the request's backup place where
// it has one. On failure the file keeps its old bytes and no temporary file
// is left, nor a backup.
QuestionOutcome StoreReplacing(FileSystem& fs, SourceFile& file, const ByteBuffer& bytes,
                               const ByteBuffer& original, const RewriteRequest& request,
                               bool& exhausted) {
    const BackupPlace& backup = request.backup;
    Temporary temporary(fs, file);
    switch (fs.CreateTemporary(file, temporary.made())) {
        case TemporaryStatus::HeldByAnotherRun:
            return QuestionOutcome::HeldByAnotherRun;
        case TemporaryStatus::HeldByAnotherProgram:
            return QuestionOutcome::HeldByAnotherProgram;
        case TemporaryStatus::ReadOnlyFileSystem:
            return QuestionOutcome::ReadOnlyFileSystem;
        case TemporaryStatus::Failed:
            return Failed(fs, QuestionOutcome::WriteFailed, exhausted);
        case TemporaryStatus::Created:
            break;
    }
    if (!fs.Write(temporary.handle(), bytes.data(), bytes.size()) ||
        !fs.FinishWriting(temporary.made())) {
        return Failed(fs, QuestionOutcome::WriteFailed, exhausted);
    }
    switch (fs.KeepMetadata(file, temporary.made())) {
        case KeepStatus::OwnedByAnotherUser:
            return QuestionOutcome::OwnedByAnotherUser;
        case KeepStatus::Failed:
            return Failed(fs, QuestionOutcome::MetadataNotKept, exhausted);
        case KeepStatus::Kept:
            break;
    }
    // Last before the replacement, so that a backup is made only for a file
    // about to be replaced; taken back if it is not.
    StoredBackup stored(fs);
    if (backup.folder != nullptr) {
        switch (backup.folder->Store(*backup.route, request.name, file, original.view(), stored)) {
            case BackupStatus::HeldByAnotherRun:
                return QuestionOutcome::HeldByAnotherRun;
            case BackupStatus::PathTaken:
                return QuestionOutcome::BackupPathTaken;
            case BackupStatus::Failed:
                return Failed(fs, QuestionOutcome::BackupFailed, exhausted);
            case BackupStatus::FileInBackups:
                return QuestionOutcome::InBackupFolder;
            case BackupStatus::PlaceWalked:
                return QuestionOutcome::BackupInWalk;
            case BackupStatus::Stored:
                break;
        }
    }
    // Windows cannot replace a file that is still open.
    fs.EndReading(file);
    switch (fs.ReplaceWithTemporary(file, temporary.made())) {
        case ReplaceStatus::Changed:
            return QuestionOutcome::Changed;
        case ReplaceStatus::Held:
            return QuestionOutcome::HeldByAnotherProgram;
        case ReplaceStatus::TakenByAnotherRun:
            return QuestionOutcome::HeldByAnotherRun;
        case ReplaceStatus::Failed:
            return Failed(fs, QuestionOutcome::ReplaceFailed, exhausted);
        case ReplaceStatus::Replaced:
            break;
    }
    temporary.PutInPlace();
    stored.Keep();
    return QuestionOutcome::Rewritten;
}

// Reads, converts and, unless the request is a dry run's, replaces the open file.
QuestionOutcome RewriteOpenFile(FileSystem& fs, SourceFile& file, const RewriteRequest& request,
                                bool& exhausted) {
    const RewriteMode mode = request.mode;
    const BackupPlace& backup = request.backup;
    // A link's target may have a leftover beside it, which no listing looks
    // for; cleared under the claim, so that no other rewrite of this run is
    // making its temporary file meanwhile.
    if (file.ownsHome && mode == RewriteMode::Write) fs.RemoveLeftover(file.home, file.name);
    ByteBuffer original(fs.Memory());
    if (std::optional<QuestionOutcome> unread = ReadWholeFile(fs, file, original, exhausted)) {
        return *unread;
    }

    // The pictures named by the text as converted, which is the text itself
    // once it is converted.
    auto lookForPictures = [&](const ByteBuffer& converted) {
        if (request.pictures != nullptr) {
            *request.pictures =
                LookForPictures(fs, request.folder, request.listed, converted.view());
        }
    };
    if (IsInConvertedForm(original.view())) {
        lookForPictures(original);
        return QuestionOutcome::AlreadyConverted;
    }
    ByteBuffer converted(fs.Memory());
    // Where the lines came from is asked only to show the changes.
    RewriteTrace trace(fs.Memory());
    RewriteVerdict verdict = request.kept != nullptr
                                 ? RewriteQuestionText(original.view(), converted, trace)
                                 : RewriteQuestionText(original.view(), converted);
    if (verdict != RewriteVerdict::Rewritten) return FromVerdict(verdict);
    if (converted.view() == original.view()) {
        lookForPictures(converted);
        return QuestionOutcome::AlreadyConverted;
    }

    if (std::optional<QuestionOutcome> refused = CheckMayReplace(fs, file, exhausted)) {
        return *refused;
    }
    if (mode == RewriteMode::DryRun) {
        lookForPictures(converted);
        if (request.kept != nullptr) {
            request.kept->before = std::move(original);
            request.kept->after = std::move(converted);
            request.kept->trace = std::move(trace);
        }
        return QuestionOutcome::WouldBeRewritten;
    }
    // Only the new bytes are needed from here on, but for a backup.
    if (backup.folder == nullptr) original.Release();
    return StoreReplacing(fs, file, converted, original, request, exhausted);
}

// As RewriteOpenFile, with memory running out, also where it is thrown, an
// outcome like the others: so a claim taken around it is always released.
QuestionOutcome RewriteOpenFileGuarded(FileSystem& fs, SourceFile& file,
                                       const RewriteRequest& request, bool& exhausted) {
    QuestionOutcome outcome = QuestionOutcome::OutOfMemory;
    try {
        outcome = RewriteOpenFile(fs, file, request, exhausted);
    } catch (const std::bad_alloc&) {
        // As when a buffer cannot grow: what was made so far is undone on the way out.
    }
    if (outcome == QuestionOutcome::OutOfMemory) exhausted = true;
    return outcome;
}

// Opening again for a file replaced since its open more often than this is not worth it.
constexpr int kClaimAttempts = 4;

// Rewrites the question file of `request`, as the listing found it.
QuestionOutcome RewriteListedFile(FileSystem& fs, const RewriteRequest& request, bool& exhausted) {
    const FolderHandle& folder = request.folder;
    const PathText& name = request.name;
    const ListedFile* listed = request.listed;
    const RewriteMode mode = request.mode;
    FileTurn* turn = request.turn;
    // Without its question file, a temporary file may be the only copy of
    // its new version left (a share's rename in two steps, cut between
    // them): it stays.
    if (listed != nullptr && !listed->seen) return QuestionOutcome::Absent;
    // A run cut short may have left its temporary file, also beside a file
    // that needs no more writing.
    if (listed != nullptr && listed->temporarySeen && mode == RewriteMode::Write) {
        fs.RemoveLeftover(folder, name);
    }
    // The name as the folder spells it, so that the replacement keeps its case.
    const PathText& onDisk = listed != nullptr ? listed->nameAsListed : name;

    int claimsRefused = 0;
    for (int attempt = 1;; ++attempt) {
        OpenSource source(fs);
        SourceFile& file = source.file();
        uint64_t mark = turn != nullptr ? turn->Mark() : 0;
        // Opened again, the file is no longer the one the listing saw.
        OpenStatus opened =
            fs.OpenForReading(folder, onDisk, file, attempt == 1 ? listed : nullptr);
        if (opened == OpenStatus::Refused) {
            // In a folder that could not be listed, a refused open does not
            // tell that a file is there: the folder is reported, not a file.
            if (listed == nullptr && !fs.LastFailureWasExhaustion()) return QuestionOutcome::Absent;
            return Failed(fs, QuestionOutcome::CannotOpen, exhausted);
        }
        if (opened != OpenStatus::Opened) return FromOpenStatus(opened);
        // After a few attempts the replacement's own check still keeps the file safe.
        bool claimable =
            turn != nullptr && file.facts.identity.known() && claimsRefused < kClaimAttempts;
        if (!claimable) return RewriteOpenFileGuarded(fs, file, request, exhausted);
        bool soleName = !file.ownsHome && file.facts.links == 1;
        switch (turn->Claim(file.facts.identity, mark, soleName)) {
            case ClaimStatus::OpenAgain:
                ++claimsRefused;
                continue;
            case ClaimStatus::LetGo:
                // Held open, it would keep the rewrite met first from replacing it (Windows).
                fs.CloseSource(file);
                turn->WaitForTurn(file.facts.identity);
                continue;
            case ClaimStatus::Claimed:
                break;
        }
        QuestionOutcome outcome = RewriteOpenFileGuarded(fs, file, request, exhausted);
        turn->Release(outcome == QuestionOutcome::Rewritten);
        return outcome;
    }
}

}  // namespace

bool IsPassedOver(QuestionOutcome outcome) {
    return outcome != QuestionOutcome::Absent && outcome != QuestionOutcome::Rewritten &&
           outcome != QuestionOutcome::AlreadyConverted &&
           outcome != QuestionOutcome::WouldBeRewritten;
}

const char* DescribeOutcome(QuestionOutcome outcome) {
    switch (outcome) {
        case QuestionOutcome::Absent:
            return "no question file";
        case QuestionOutcome::Rewritten:
            return "rewritten";
        case QuestionOutcome::AlreadyConverted:
            return "already converted";
        case QuestionOutcome::WouldBeRewritten:
            return "would be rewritten";
        case QuestionOutcome::IsFolder:
            return "is a folder, not a file";
        case QuestionOutcome::NotRegular:
            return "not a regular file";
        case QuestionOutcome::LinkToOthersFile:
            return "a link to a file its owner does not own";
        case QuestionOutcome::LinkNotKept:
            return "a link this system cannot keep";
        case QuestionOutcome::CannotOpen:
            return "cannot be opened for reading";
        case QuestionOutcome::ReadFailed:
            return "cannot be read";
        case QuestionOutcome::NotUtf8:
            return "not valid UTF-8";
        case QuestionOutcome::NoClosingLine:
            return "no line holding </xmlFile> after the first line";
        case QuestionOutcome::ReadOnly:
            return "read-only";
        case QuestionOutcome::NoWritePermission:
            return "no write permission";
        case QuestionOutcome::ReadOnlyFileSystem:
            return "read-only file system";
        case QuestionOutcome::HasOtherLinks:
            return "has other hard links; converting would split them";
        case QuestionOutcome::FileImmutable:
            return "marked immutable or append-only";
        case QuestionOutcome::FolderForbids:
            return "its folder does not allow files to be replaced";
        case QuestionOutcome::OwnedByAnotherUser:
            return "owned by another user";
        case QuestionOutcome::HeldByAnotherRun:
            return "being converted by another run";
        case QuestionOutcome::HeldByAnotherProgram:
            return "held by another program";
        case QuestionOutcome::Changed:
            return "changed while being converted";
        case QuestionOutcome::OutOfMemory:
            return "out of memory";
        case QuestionOutcome::WriteFailed:
            return "the new version could not be written";
        case QuestionOutcome::MetadataNotKept:
            return "its permissions or attributes could not be kept";
        case QuestionOutcome::BackupFailed:
            return "its backup could not be written";
        case QuestionOutcome::BackupPathTaken:
            return "its backup's path is another file's";
        case QuestionOutcome::InBackupFolder:
            return "lies in the --backup folder";
        case QuestionOutcome::BackupInWalk:
            return "its backup would lie in a folder converted";
        case QuestionOutcome::ReplaceFailed:
            return "the file could not be replaced";
    }
    return "unknown";
}

RewriteResult RewriteQuestionFile(FileSystem& fs, const RewriteRequest& request) {
    RewriteResult result;
    result.outcome = RewriteListedFile(fs, request, result.exhausted);
    return result;
}
