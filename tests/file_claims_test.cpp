#include "convert/walk/file_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

FileIdentity File(uint64_t index) {
    FileIdentity identity;
    identity.volume = 1;
    identity.index = index;
    return identity;
}

TEST(FileClaimsTest, ReleasingWhatWasNotClaimedChangesNothing) {
    FileClaims claims(2, 4);
    claims.Expect(0);
    claims.Expect(1);
    claims.Release(0, false);
    claims.Release(7, true);
    claims.Finish(9);
    ASSERT_TRUE(claims.Claim(0, File(7), claims.Mark()));
    claims.Release(0, false);
    claims.Finish(0);
    EXPECT_TRUE(claims.Claim(1, File(7), claims.Mark()));
}

TEST(FileClaimsTest, AFileReplacedSinceTheMarkMustBeOpenedAgain) {
    FileClaims claims(2, 4);
    claims.Expect(0);
    claims.Expect(1);
    uint64_t mark = claims.Mark();
    ASSERT_TRUE(claims.Claim(0, File(1), claims.Mark()));
    claims.Release(0, true);
    claims.Finish(0);
    EXPECT_FALSE(claims.Claim(1, File(1), mark)) << "opened before it was replaced";
    EXPECT_TRUE(claims.Claim(1, File(1), claims.Mark())) << "opened again";
}

// The rewrite met later waits for the one met first, which may reach the
// same file, at every place of the ring and across its end.
TEST(FileClaimsTest, TheRewriteMetFirstClaimsFirstAcrossTheRing) {
    constexpr size_t kInFlight = 4;
    for (uint64_t first = 0; first < 2 * kInFlight; ++first) {
        SCOPED_TRACE("first rewrite " + std::to_string(first));
        FileClaims claims(2, kInFlight);
        for (uint64_t done = 0; done < first; ++done) {
            claims.Expect(done);
            claims.Finish(done);
        }
        claims.Expect(first);
        claims.Expect(first + 1);
        std::atomic<bool> laterReturned{false};
        std::atomic<bool> laterClaimed{false};
        uint64_t mark = claims.Mark();
        std::thread later([&] {
            laterClaimed = claims.Claim(first + 1, File(5), mark);
            laterReturned = true;
            claims.Finish(first + 1);
        });
        // The later one cannot claim while the first has not opened its file:
        // it waits, or, were it not to, returns before the first claims.
        while (claims.Waiting() == 0 && !laterReturned) std::this_thread::yield();
        ASSERT_FALSE(laterReturned.load()) << "claimed before the one met first opened its file";
        ASSERT_TRUE(claims.Claim(first, File(5), claims.Mark()));
        claims.Release(first, true);
        claims.Finish(first);
        later.join();
        EXPECT_FALSE(laterClaimed.load()) << "the later one must open the replaced file again";
    }
}

// One met first that opens another file lets the later one go on at once.
TEST(FileClaimsTest, AnotherFileOpenedFirstLetsTheLaterOneGo) {
    FileClaims claims(2, 4);
    claims.Expect(0);
    claims.Expect(1);
    ASSERT_TRUE(claims.Claim(0, File(1), claims.Mark()));
    EXPECT_TRUE(claims.Claim(1, File(2), claims.Mark()));
}

}  // namespace
