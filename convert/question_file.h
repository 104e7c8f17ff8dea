#pragma once

#include "file_system.h"
#include "path_text.h"

// What became of one folder's question file.
enum class QuestionOutcome {
    Absent,            // the folder has no question file
    Rewritten,         // stored anew, converted
    AlreadyConverted,  // its bytes were already what the rewrite gives: not written
    WouldBeRewritten,  // a dry run found it convertible and replaceable: not written
    // Passed over, left exactly as it was:
    IsFolder,
    NotRegular,
    CannotOpen,
    ReadFailed,
    NotUtf8,
    NoClosingLine,
    ReadOnly,
    NoWritePermission,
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

class FileClaims;

// Rewrites the question file `name` of `folder` in place, through a temporary
// file beside it and one atomic replace, so that the file holds either its
// old bytes or all of its new ones. A file that needs no change is not
// written; one that changes while it is converted is left to the change.
// `listed`, what the folder's listing said of the file when it could be
// listed, tells whether there is a file to open at all and whether a
// temporary file was left beside it. Rewrites that run side by side share
// `claims`, so that none spoils another's. `exhausted`, where given, tells
// whether the file was passed over for want of the process's descriptors or
// memory, which it may not lack when fewer rewrites run at once.
QuestionOutcome RewriteQuestionFile(FileSystem& fs, const FolderHandle& folder,
                                    const PathText& name, const ListedFile* listed = nullptr,
                                    RewriteMode mode = RewriteMode::Write,
                                    FileClaims* claims = nullptr, bool* exhausted = nullptr);
