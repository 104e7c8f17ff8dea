/*
 * Adds each outcome the walk reports to at most one counter, and only then calls the subclass's
 * hooks, so that counts() read inside a hook already includes the path at hand.
 */
#include "convert/walk/conversion_tally.h"

void ConversionTally::OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) {
    if (outcome == QuestionOutcome::Rewritten) {
        ++counts_.rewritten;
    } else if (outcome == QuestionOutcome::WouldBeRewritten) {
        ++counts_.wouldBeRewritten;
    } else if (outcome == QuestionOutcome::AlreadyConverted) {
        ++counts_.alreadyConverted;
    } else if (IsPassedOver(outcome)) {
        ++counts_.passedOver;
        OnLeftAsItWas(questionFile, DescribeOutcome(outcome));
    }
    // Reached also by an outcome that fits no branch above and so changed no counter.
    OnCounted(questionFile, outcome);
}

void ConversionTally::OnFolderNotListed(const PathText& folder) {
    ++counts_.foldersNotListed;
    OnLeftAsItWas(folder, kFolderNotListedReason);
    OnCountedNotListed(folder);
}
