#pragma once

#include <cstdint>

#include "convert/files/file_system.h"
#include "convert/files/path_text.h"
#include "convert/text/byte_buffer.h"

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
    {QuestionOutcome::InBackupFolder, true},
    {QuestionOutcome::BackupInWalk, true},
    {QuestionOutcome::ReplaceFailed, true},
};

// A file's bytes as they are and as a rewrite would store them, for a dry
// run that shows its changes.
struct BytesBeforeAndAfter {
    ByteBuffer before;
    ByteBuffer after;
};

class FileClaims;
class BackupFolder;

// Where a rewrite keeps the version it read before it replaces the file:
// nowhere, or in `folder` at the question file's path as the walk shows it.
struct BackupPlace {
    BackupFolder* folder = nullptr;
    const PathText* shownPath = nullptr;
};

// The claims that rewrites running side by side share, and this rewrite's
// number in the walk's order, by which the first route to a file goes first.
struct ClaimTicket {
    FileClaims* claims = nullptr;  // none: no other rewrite runs beside it
    uint64_t order = 0;
};

// Rewrites the question file `name` of `folder` in place, through a temporary
// file beside it and one atomic replace, so that the file holds either its
// old bytes or all of its new ones. A file that needs no change is not
// written; one that changes while it is converted is left to the change.
// `listed`, what the folder's listing said of the file when it could be
// listed, tells whether there is a file to open at all and whether a
// temporary file was left beside it. Rewrites that run side by side share
// claims through `ticket`, so that none spoils another's. `exhausted`,
// where given, tells whether the file was passed over for want of the
// process's descriptors or memory, which it may not lack when fewer rewrites
// run at once. With a `backup` place, the version read is stored there
// before the file is replaced, and only a file replaced keeps it. `kept`,
// where given, receives both versions of a file a dry run finds it would
// rewrite; they are kept only when asked for.
QuestionOutcome RewriteQuestionFile(FileSystem& fs, const FolderHandle& folder,
                                    const PathText& name, const ListedFile* listed = nullptr,
                                    RewriteMode mode = RewriteMode::Write, ClaimTicket ticket = {},
                                    bool* exhausted = nullptr, BackupPlace backup = {},
                                    BytesBeforeAndAfter* kept = nullptr);
