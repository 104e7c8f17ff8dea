/*
 * Turns the run's results into JSON, one line for one report. The functions share no state and
 * write nothing: they gather fields in JsonFields, in the order in which they are to appear, and
 * return what JsonLine makes of them under a type name. Outcomes and faults appear as fixed codes
 * for programs to match, with a sentence for people beside them where something was refused or
 * cannot be used.
 */
#include "tools/json_report.h"

#include "tools/json_line.h"

// These codes are part of the output, so a changed spelling changes what its readers must match.
// The strings are literals: callers may keep the pointer and must not free it. The switch has no
// default, which lets a compiler that checks for it warn when a new outcome has no case here.
const char* OutcomeCode(QuestionOutcome outcome) {
    switch (outcome) {
        case QuestionOutcome::Absent:
            return "absent";
        case QuestionOutcome::Rewritten:
            return "rewritten";
        case QuestionOutcome::AlreadyConverted:
            return "already_converted";
        case QuestionOutcome::WouldBeRewritten:
            return "would_be_rewritten";
        case QuestionOutcome::IsFolder:
            return "is_folder";
        case QuestionOutcome::NotRegular:
            return "not_regular";
        case QuestionOutcome::LinkToOthersFile:
            return "link_to_others_file";
        case QuestionOutcome::LinkNotKept:
            return "link_not_kept";
        case QuestionOutcome::CannotOpen:
            return "cannot_open";
        case QuestionOutcome::ReadFailed:
            return "read_failed";
        case QuestionOutcome::NotUtf8:
            return "not_utf8";
        case QuestionOutcome::NoClosingLine:
            return "no_closing_line";
        case QuestionOutcome::ReadOnly:
            return "read_only";
        case QuestionOutcome::NoWritePermission:
            return "no_write_permission";
        case QuestionOutcome::ReadOnlyFileSystem:
            return "read_only_file_system";
        case QuestionOutcome::HasOtherLinks:
            return "has_other_links";
        case QuestionOutcome::FileImmutable:
            return "file_immutable";
        case QuestionOutcome::FolderForbids:
            return "folder_forbids";
        case QuestionOutcome::OwnedByAnotherUser:
            return "owned_by_another_user";
        case QuestionOutcome::HeldByAnotherRun:
            return "held_by_another_run";
        case QuestionOutcome::HeldByAnotherProgram:
            return "held_by_another_program";
        case QuestionOutcome::Changed:
            return "changed";
        case QuestionOutcome::OutOfMemory:
            return "out_of_memory";
        case QuestionOutcome::WriteFailed:
            return "write_failed";
        case QuestionOutcome::MetadataNotKept:
            return "metadata_not_kept";
        case QuestionOutcome::BackupFailed:
            return "backup_failed";
        case QuestionOutcome::BackupPathTaken:
            return "backup_path_taken";
        case QuestionOutcome::InBackupFolder:
            return "in_backup_folder";
        case QuestionOutcome::BackupInWalk:
            return "backup_in_walk";
        case QuestionOutcome::ReplaceFailed:
            return "replace_failed";
    }
    // Reached for a value that no case names, so that the caller still gets a string and never a
    // null pointer.
    return "unknown";
}

// Follows the same rules as OutcomeCode: literals, no default, and "unknown" for a value without a
// case.
const char* FaultCode(PictureFault fault) {
    switch (fault) {
        case PictureFault::None:
            return "none";
        case PictureFault::EmptyIdentifier:
            return "empty_identifier";
        case PictureFault::ForbiddenCharacter:
            return "forbidden_character";
        case PictureFault::ReservedName:
            return "reserved_name";
        case PictureFault::PathTooLong:
            return "path_too_long";
        case PictureFault::Shared:
            return "shared";
    }
    return "unknown";
}

std::string JsonQuestionFile(const PathText& path, QuestionOutcome outcome) {
    JsonFields data;
    // A path becomes an object and not a plain string: "a/b" is written as "path":{"text":"a/b"},
    // and one that is not valid Unicode as {"bytes":...}.
    data.Path("path", path);
    // A file passed over has the one outcome "passed_over", and its own code moves to "reason". If
    // ReadOnly is such a case, the fields are "outcome":"passed_over","reason":"read_only" and the
    // message; otherwise the code itself is the outcome, as in "outcome":"rewritten".
    if (IsPassedOver(outcome)) {
        data.Text("outcome", "passed_over")
            .Text("reason", OutcomeCode(outcome))
            .Text("message", DescribeOutcome(outcome));
    } else {
        data.Text("outcome", OutcomeCode(outcome));
    }
    return JsonLine("question_file", data);
}

std::string JsonFolder(const PathText& path, std::string_view outcome) {
    // The chained calls return references to the temporary JsonFields, which lives until the whole
    // expression ends, so JsonLine may still read it. The outcome is the caller's word, written
    // unchecked.
    return JsonLine("folder", JsonFields().Path("path", path).Text("outcome", outcome));
}

std::string JsonPicture(const PathText& questionFile, const JudgedPicture& picture) {
    JsonFields data;
    // The name goes through Name and not Text: bytes that are not UTF-8 are then kept as base64,
    // where Text would replace them with U+FFFD.
    data.Path("path", picture.path).Path("question_file", questionFile).Name("name", picture.name);
    switch (picture.verdict) {
        // Neither verdict needs a reason, so the outcome is the last field of the line.
        case PictureVerdict::Missing:
        case PictureVerdict::Present:
            data.Text("outcome",
                      picture.verdict == PictureVerdict::Missing ? "missing" : "present");
            break;
        case PictureVerdict::Faulty:
            // "unusable" covers this case and the next; "reason" tells them apart.
            data.Text("outcome", "unusable")
                .Text("reason", FaultCode(picture.fault))
                .Text("message", DescribeFault(picture.fault));
            break;
        case PictureVerdict::InOtherCase:
            // This verdict takes its reason and message from here and not from `picture.fault`.
            // "path" stays the path that was judged, and "found" adds the one that differs from it
            // in case.
            data.Text("outcome", "unusable")
                .Text("reason", "other_case")
                .Text("message", "present only in another case")
                .Path("found", picture.foundPath);
            break;
    }
    return JsonLine("picture", data);
}

std::string JsonFolderRefused(const PathText& path, std::string_view reason,
                              std::string_view message) {
    // Both the code and the sentence come from the caller; Text escapes them, so quotes or line
    // ends in a message cannot break the line.
    return JsonLine(
        "folder_refused",
        JsonFields().Path("path", path).Text("reason", reason).Text("message", message));
}

// `holdsItsOwn` is written as a JSON true or false under "own_question_file".
std::string JsonNoQuestionFile(const PathText& path, bool holdsItsOwn) {
    return JsonLine("no_question_file",
                    JsonFields().Path("path", path).Bool("own_question_file", holdsItsOwn));
}

// The status is written as a bare number, without quotes: 130 gives "data":{"exit_status":130}.
std::string JsonInterrupted(unsigned long exitStatus) {
    return JsonLine("interrupted", JsonFields().Number("exit_status", exitStatus));
}

// `pictures` may be null, and the summary then has no "pictures" key at all. A reader can so tell
// a run without picture counts from one that counted none, where the object is there with zeros.
std::string JsonSummary(const ConversionCounts& counts, const PictureCounts* pictures) {
    JsonFields data;
    data.Number("rewritten", counts.rewritten)
        .Number("would_be_rewritten", counts.wouldBeRewritten)
        .Number("already_converted", counts.alreadyConverted)
        .Number("passed_over", counts.passedOver)
        .Number("folders_not_listed", counts.foldersNotListed);
    if (pictures != nullptr) {
        // The four counts are nested in an object of their own, apart from the counts of files and
        // folders. Object copies their text into `data`, so the temporary need not outlive this
        // statement.
        data.Object("pictures", JsonFields()
                                    .Number("named", pictures->named)
                                    .Number("present", pictures->present)
                                    .Number("missing", pictures->missing)
                                    .Number("unusable", pictures->unusable));
    }
    return JsonLine("summary", data);
}
