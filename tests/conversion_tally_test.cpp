/*
 * Feeds ConversionTally a made-up run, one outcome at a time, and checks both its counters and
 * what it reports as left. The tally does the counting and calls the OnLeftAsItWas hook for files
 * passed over and folders not listed; Recorder overrides that hook to keep the calls in order.
 */
#include "convert/walk/conversion_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class Recorder : public ConversionTally {
  public:
    std::vector<std::pair<PathText, std::string>> left;

  protected:
    void OnLeftAsItWas(const PathText& path, std::string_view reason) override {
        // The reason arrives as a view, so it is copied into a string that stays valid after the
        // call.
        left.emplace_back(path, std::string(reason));
    }
};

TEST(ConversionTallyTest, CountsEachOutcomeAndNamesWhatWasLeftInOrder) {
    Recorder tally;
    tally.OnQuestionFile(PathFromUtf8("none"), QuestionOutcome::Absent);
    tally.OnQuestionFile(PathFromUtf8("new1"), QuestionOutcome::Rewritten);
    tally.OnQuestionFile(PathFromUtf8("bad"), QuestionOutcome::NotUtf8);
    tally.OnFolderNotListed(PathFromUtf8("locked"));
    tally.OnQuestionFile(PathFromUtf8("done"), QuestionOutcome::AlreadyConverted);
    tally.OnQuestionFile(PathFromUtf8("new2"), QuestionOutcome::Rewritten);
    tally.OnQuestionFile(PathFromUtf8("kept"), QuestionOutcome::ReadOnly);

    // Seven calls give six counted items, because Absent adds to no counter. What was left is 2
    // files + 1 folder = 3.
    const ConversionCounts& counts = tally.counts();
    EXPECT_EQ(counts.rewritten, 2u);
    EXPECT_EQ(counts.alreadyConverted, 1u);
    EXPECT_EQ(counts.passedOver, 2u);
    EXPECT_EQ(counts.foldersNotListed, 1u);
    EXPECT_EQ(counts.LeftAsTheyWere(), 3u);
    // The folder must stand between the two files, as it was reported, not be grouped apart.
    const std::vector<std::pair<PathText, std::string>> kLeft = {
        {PathFromUtf8("bad"), DescribeOutcome(QuestionOutcome::NotUtf8)},
        {PathFromUtf8("locked"), "folder cannot be listed"},
        {PathFromUtf8("kept"), DescribeOutcome(QuestionOutcome::ReadOnly)},
    };
    EXPECT_EQ(tally.left, kLeft);
}

TEST(ConversionTallyTest, ARunThatLeftNothingNamesNothing) {
    Recorder tally;
    tally.OnQuestionFile(PathFromUtf8("a"), QuestionOutcome::Rewritten);
    tally.OnQuestionFile(PathFromUtf8("b"), QuestionOutcome::Absent);
    EXPECT_EQ(tally.counts().LeftAsTheyWere(), 0u);
    EXPECT_TRUE(tally.left.empty());
}

}  // namespace
