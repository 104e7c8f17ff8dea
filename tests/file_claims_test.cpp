#include "convert/walk/file_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

FileIdentity File(uint64_t index) {
    FileIdentity identity;
    identity.volume = 1;
    identity.index = index;
    return identity;
}

// Waits until `done` holds, by order of events, not by time; the bound only
// turns a claim that never lets go into a failure instead of a hang.
template <class Done>
bool WaitUntil(Done done) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FileClaimsTest, ReleasingWhatWasNotClaimedChangesNothing) {
    FileClaims claims(2, 4);
    claims.Expect(0, false);
    claims.Expect(1, false);
    claims.Release(0, false);
    claims.Release(7, true);
    claims.Finish(9);
    ASSERT_EQ(claims.Claim(0, File(7), claims.Mark(), false), ClaimStatus::Claimed);
    claims.Release(0, false);
    claims.Finish(0);
    EXPECT_EQ(claims.Claim(1, File(7), claims.Mark(), false), ClaimStatus::Claimed);
}

TEST(FileClaimsTest, AFileReplacedSinceTheMarkMustBeOpenedAgain) {
    FileClaims claims(2, 4);
    claims.Expect(0, false);
    claims.Expect(1, false);
    uint64_t mark = claims.Mark();
    ASSERT_EQ(claims.Claim(0, File(1), claims.Mark(), false), ClaimStatus::Claimed);
    claims.Release(0, true);
    claims.Finish(0);
    EXPECT_EQ(claims.Claim(1, File(1), mark, false), ClaimStatus::OpenAgain)
        << "opened before it was replaced";
    EXPECT_EQ(claims.Claim(1, File(1), claims.Mark(), false), ClaimStatus::Claimed)
        << "opened again";
}

// The rewrite met later waits for the one met first, which may reach the
// same file, at every place of the ring and across its end.
TEST(FileClaimsTest, TheRewriteMetFirstClaimsFirstAcrossTheRing) {
    constexpr size_t kInFlight = 4;
    for (uint64_t first = 0; first < 2 * kInFlight; ++first) {
        SCOPED_TRACE("first rewrite " + std::to_string(first));
        FileClaims claims(2, kInFlight);
        for (uint64_t done = 0; done < first; ++done) {
            claims.Expect(done, false);
            claims.Finish(done);
        }
        claims.Expect(first, false);
        claims.Expect(first + 1, false);
        std::atomic<bool> laterReturned{false};
        std::atomic<bool> laterClaimed{false};
        uint64_t mark = claims.Mark();
        std::thread later([&] {
            laterClaimed = claims.Claim(first + 1, File(5), mark, false) == ClaimStatus::Claimed;
            laterReturned = true;
            claims.Finish(first + 1);
        });
        // The later one cannot claim while the first has not opened its file:
        // it waits, or, were it not to, returns before the first claims.
        ASSERT_TRUE(WaitUntil([&] { return claims.Waiting() == 1 || laterReturned; }));
        ASSERT_FALSE(laterReturned.load()) << "claimed before the one met first opened its file";
        ASSERT_EQ(claims.Claim(first, File(5), claims.Mark(), false), ClaimStatus::Claimed);
        claims.Release(first, true);
        claims.Finish(first);
        later.join();
        EXPECT_FALSE(laterClaimed.load()) << "the later one must open the replaced file again";
    }
}

// A later rewrite waits for one met first that has not opened its file yet
// unless neither can reach the other's file: the first was listed as a
// regular file, and the later one's file has one name and was reached by it.
TEST(FileClaimsTest, ALaterFileOfOneNameWaitsOnlyForRoutesThatMayReachIt) {
    struct Case {
        const char* what;
        bool firstListedPlain;
        bool laterSoleName;
        bool waits;
    } cases[] = {
        {"both plain", true, true, false},
        {"the later reached through a link or with other links", true, false, true},
        {"the first a link, or in a folder not listed", false, true, true},
        {"neither plain", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileClaims claims(2, 4);
        claims.Expect(0, c.firstListedPlain);
        claims.Expect(1, true);
        std::atomic<bool> laterReturned{false};
        std::thread later([&] {
            EXPECT_EQ(claims.Claim(1, File(2), claims.Mark(), c.laterSoleName),
                      ClaimStatus::Claimed);
            laterReturned = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return claims.Waiting() == 1 || laterReturned; }));
        EXPECT_EQ(!laterReturned, c.waits);
        ASSERT_EQ(claims.Claim(0, File(1), claims.Mark(), true), ClaimStatus::Claimed);
        later.join();
        claims.Release(0, true);
        claims.Release(1, true);
    }
}

// One met first that opens another file lets the later one go on at once.
TEST(FileClaimsTest, AnotherFileOpenedFirstLetsTheLaterOneGo) {
    FileClaims claims(2, 4);
    claims.Expect(0, false);
    claims.Expect(1, false);
    ASSERT_EQ(claims.Claim(0, File(1), claims.Mark(), false), ClaimStatus::Claimed);
    EXPECT_EQ(claims.Claim(1, File(2), claims.Mark(), false), ClaimStatus::Claimed);
}

// A later route to the file, waiting with it open, lets it go as soon as the
// route met first opens it, for an open handle keeps Windows from replacing
// it; it opens the file again once the first is done with it.
TEST(FileClaimsTest, ALaterRewriteLetsTheFileGoForTheOneMetFirst) {
    FileClaims claims(2, 4);
    claims.Expect(0, false);
    claims.Expect(1, false);
    std::atomic<bool> letGo{false};
    std::atomic<bool> turn{false};
    std::thread later([&] {
        EXPECT_EQ(claims.Claim(1, File(5), claims.Mark(), false), ClaimStatus::LetGo);
        letGo = true;
        claims.WaitForTurn(1, File(5));
        turn = true;
        // Opened again: the version the first one put in place.
        EXPECT_EQ(claims.Claim(1, File(6), claims.Mark(), false), ClaimStatus::Claimed);
        claims.Finish(1);
    });
    // It waits, file in hand, while the first has not opened its own.
    WaitUntil([&] { return claims.Waiting() == 1 || letGo; });
    ASSERT_FALSE(letGo.load());
    ASSERT_EQ(claims.Claim(0, File(5), claims.Mark(), false), ClaimStatus::Claimed);
    // Let go while the first holds its claim, and then waiting for its turn.
    ASSERT_TRUE(WaitUntil([&] { return (letGo && claims.Waiting() == 1) || turn; }));
    EXPECT_FALSE(turn.load()) << "its turn comes after the first's";
    claims.Release(0, true);
    claims.Finish(0);
    later.join();
    EXPECT_TRUE(turn.load());
}

}  // namespace
