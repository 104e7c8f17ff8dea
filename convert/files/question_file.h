#pragma once

#include <cstdint>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/files/question_pictures.h"
#include "convert/text/byte_buffer.h"
#include "convert/text/rewrite_trace.h"

// What became of one folder's question file.
enum class QuestionOutcome {
    Absent,            // the folder has no question file
    Rewritten,         // stored anew, converted
    AlreadyConverted,  // its bytes were already what the rewrite gives: not written
    WouldBeRewritten,  // a dry run found it convertible and replaceable: not written
    // Passed over, left exactly as it was:
    IsFolder,
    NotRegular,
    LinkToOthersFile,  // a link whose owner does not own what it leads to
    LinkNotKept,       // a link the system shows as a file, and cannot follow safely
    CannotOpen,
    ReadFailed,
    NotUtf8,
    NoClosingLine,
    ReadOnly,
    NoWritePermission,
    ReadOnlyFileSystem,
    HasOtherLinks,
    FileImmutable,
    FolderForbids,
    OwnedByAnotherUser,
    HeldByAnotherRun,
    HeldByAnotherProgram,
    Changed,
    OutOfMemory,
    WriteFailed,
    MetadataNotKept,
    BackupFailed,  // --backup: the original could not be stored first
    // --backup: its backup's path holds another file's (names that differ in case).
    BackupPathTaken,
    // --backup: the file is reached by a link into the folder of backups,
    // which is never converted.
    InBackupFolder,
    // --backup: its backup's place would lie in a folder the walk converts
    // (reached again by a bind mount, say).
    BackupInWalk,
    ReplaceFailed,
};

// Whether the rewrite stores the new bytes, or only finds out whether it would.
enum class RewriteMode {
    Write,
    // Nothing is created, written, renamed or removed: the file is read,
    // converted in memory and checked for replacement, and the outcome is
    // WouldBeRewritten where a real run would go on to write.
    DryRun,
};

bool IsPassedOver(QuestionOutcome outcome);

// A short reason for messages, such as "not valid UTF-8".
const char* DescribeOutcome(QuestionOutcome outcome);

// A reason a question file can be passed over for, and whether only the
// write itself can find it, so that a dry run or check does not.
struct PassedOverReason {
    QuestionOutcome outcome;
    bool foundByWriting;
};

#ifdef _WIN32
// Windows tells of a read-only volume only when the temporary file is created.
inline constexpr bool kReadOnlyVolumeFoundByWriting = true;
#else
inline constexpr bool kReadOnlyVolumeFoundByWriting = false;
#endif

// Every reason a question file can be passed over for, each once, in the
// order a help lists them; a test holds it to the outcomes above.
inline constexpr PassedOverReason kPassedOverReasons[] = {
    {QuestionOutcome::IsFolder, false},
    {QuestionOutcome::NotRegular, false},
    {QuestionOutcome::LinkToOthersFile, false},
    {QuestionOutcome::LinkNotKept, false},
    {QuestionOutcome::CannotOpen, false},
    {QuestionOutcome::HeldByAnotherProgram, false},
    {QuestionOutcome::ReadFailed, false},
    {QuestionOutcome::NotUtf8, false},
    {QuestionOutcome::NoClosingLine, false},
    {QuestionOutcome::ReadOnly, false},
    {QuestionOutcome::NoWritePermission, false},
    {QuestionOutcome::ReadOnlyFileSystem, kReadOnlyVolumeFoundByWriting},
    {QuestionOutcome::HasOtherLinks, false},
    {QuestionOutcome::FileImmutable, false},
    {QuestionOutcome::FolderForbids, false},
    {QuestionOutcome::OutOfMemory, false},
    {QuestionOutcome::OwnedByAnotherUser, true},
    {QuestionOutcome::HeldByAnotherRun, true},
    {QuestionOutcome::Changed, true},
    {QuestionOutcome::WriteFailed, true},
    {QuestionOutcome::MetadataNotKept, true},
    {QuestionOutcome::BackupFailed, true},
    {QuestionOutcome::BackupPathTaken, true},
    {QuestionOutcome::InBackupFolder, true},
    {QuestionOutcome::BackupInWalk, true},
    {QuestionOutcome::ReplaceFailed, true},
};

// A file's bytes as they are and as a rewrite would store them, and where
// each line of the latter came from, for a dry run that shows its changes.
struct BytesBeforeAndAfter {
    ByteBuffer before;
    ByteBuffer after;
    RewriteTrace trace;
};

class BackupFolder;

// Where a rewrite keeps the version it read before it replaces the file:
// nowhere, or in `folder` at the question file's place below the folder
// walked, which its course folders, from the one walked to the file's own,
// tell: `route`.
struct BackupPlace {
    BackupFolder* folder = nullptr;
    const CourseFolders* route = nullptr;
};

// What a claim found. Claimed: the rewrite goes on. OpenAgain: the file may
// have been replaced since the mark. LetGo: a rewrite met before this one has
// the file open, or another has claimed it: this one closes it (Windows
// cannot replace a file that another handle holds open), waits for its turn
// and opens it again.
enum class ClaimStatus { Claimed, OpenAgain, LetGo };

// A rewrite's turn at the physical file it opens, where rewrites run side by
// side and may reach one file by two routes (a folder's question file and a
// link to it): one at a time, so that none holds a version another has just
// replaced. Whoever runs them side by side decides whose turn it is.
class FileTurn {
  public:
    virtual ~FileTurn() = default;
    // Taken just before the file is opened, for Claim.
    virtual uint64_t Mark() = 0;
    // Whether this rewrite may go on with the open `file`, opened since `mark`.
    // `soleName`: the file has one link and was reached by it, not through a
    // symbolic link, so that no other file listed as a regular file can be it.
    virtual ClaimStatus Claim(const FileIdentity& file, uint64_t mark, bool soleName) = 0;
    // After LetGo, with the file closed: waits until it is this rewrite's turn.
    virtual void WaitForTurn(const FileIdentity& file) = 0;
    // Ends the claim; `replaced` when the file has gone from its name.
    virtual void Release(bool replaced) = 0;
};

// One folder's question file to rewrite, and how.
struct RewriteRequest {
    RewriteRequest(const FolderHandle& inFolder, const PathText& fileName)
        : folder(inFolder), name(fileName) {}

    const FolderHandle& folder;
    const PathText& name;
    // What the folder's listing said of the file: whether there is a file to
    // open at all and whether a temporary file was left beside it. None: the
    // folder could not be listed, and the file is opened to find out.
    const ListedFile* listed = nullptr;
    RewriteMode mode = RewriteMode::Write;
    // None: no other rewrite runs beside this one.
    FileTurn* turn = nullptr;
    // None: the file is replaced without a backup.
    BackupPlace backup;
    // Receives both versions of a file a dry run finds it would rewrite;
    // none: they are not kept.
    BytesBeforeAndAfter* kept = nullptr;
    // Receives, for a file found already converted or that a dry run would
    // rewrite, the pictures its converted text names, looked for in
    // `folder`; none: they are not looked for.
    std::vector<NamedPicture>* pictures = nullptr;
};

// What became of a rewrite, and whether the file was passed over for want of
// the process's descriptors or memory, which it may not lack when fewer
// rewrites run at once.
struct RewriteResult {
    QuestionOutcome outcome = QuestionOutcome::Absent;
    bool exhausted = false;
};

// Rewrites the question file of `request` in place, through a temporary
// file beside it and one atomic replace, so that the file holds either its
// old bytes or all of its new ones. A file that needs no change is not
// written; one that changes while it is converted is left to the change.
// Rewrites that run side by side take turns at a file, so that none spoils
// another's. With a backup place, the version read is stored
// there before the file is replaced, and only a file replaced keeps it.
RewriteResult RewriteQuestionFile(FileSystem& fs, const RewriteRequest& request);
