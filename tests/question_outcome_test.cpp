#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "convert/files/question_file.h"

namespace {

// Every outcome but the four that are no passing over stands in the list of
// reasons once, with a reason of its own, so that the help cannot drift
// from the outcomes.
TEST(QuestionOutcomeTest, EveryReasonToPassOverIsListedOnce) {
    int listed = 0;
    for (int value = 0;; ++value) {
        auto outcome = static_cast<QuestionOutcome>(value);
        if (std::string(DescribeOutcome(outcome)) == "unknown") break;
        int times = 0;
        for (const PassedOverReason& reason : kPassedOverReasons)
            times += reason.outcome == outcome;
        EXPECT_EQ(times, IsPassedOver(outcome) ? 1 : 0) << DescribeOutcome(outcome);
        listed += times;
    }
    EXPECT_EQ(listed, static_cast<int>(std::size(kPassedOverReasons)));
}

}  // namespace
