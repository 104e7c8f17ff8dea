#include "convert/file_claims.h"

#include <gtest/gtest.h>

namespace {

FileIdentity File(uint64_t index) {
    FileIdentity identity;
    identity.volume = 1;
    identity.index = index;
    return identity;
}

TEST(FileClaimsTest, ReleasingWhatWasNotClaimedChangesNothing) {
    FileClaims claims(2);
    claims.Release(File(7), false);
    ASSERT_TRUE(claims.Claim(File(7), claims.Mark()));
    ASSERT_TRUE(claims.Claim(File(8), claims.Mark()));
    claims.Release(File(9), false);
    claims.Release(File(7), false);
    claims.Release(File(8), false);
    EXPECT_TRUE(claims.Claim(File(7), claims.Mark()));
}

TEST(FileClaimsTest, AFileReplacedSinceTheMarkMustBeOpenedAgain) {
    FileClaims claims(2);
    uint64_t mark = claims.Mark();
    ASSERT_TRUE(claims.Claim(File(1), claims.Mark()));
    claims.Release(File(1), true);
    EXPECT_FALSE(claims.Claim(File(1), mark));
    EXPECT_TRUE(claims.Claim(File(2), mark));
}

}  // namespace
