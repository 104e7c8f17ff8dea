#include "convert/walk/file_claims.h"

#include <algorithm>

#include "convert/files/brief_lock.h"

namespace {

// Replacements remembered per worker: far more than can happen between one
// rewrite's opening of a file and its claim.
constexpr size_t kRecentPerWorker = 16;

}  // namespace

FileClaims::FileClaims(unsigned workers, size_t inFlight)
    : rewrites_(std::max<size_t>(inFlight, 1)), recent_(kRecentPerWorker * std::max(workers, 1u)) {}

void FileClaims::Expect(uint64_t order, bool listedPlain) {
    std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
    Rewrite& rewrite = Of(order);
    rewrite = Rewrite();
    rewrite.order = order;
    rewrite.expected = true;
    rewrite.listedPlain = listedPlain;
}

uint64_t FileClaims::Mark() {
    // Taken for every file: no lock. A replacement counted after this is checked by Claim.
    return replacements_.load(std::memory_order_acquire);
}

bool FileClaims::MayComeFirst(uint64_t order, const FileIdentity& file, bool soleName) const {
    for (const Rewrite& other : rewrites_) {
        if (!other.expected || other.order >= order) continue;
        if (other.opened ? other.file == file : !(soleName && other.listedPlain)) return true;
    }
    return false;
}

bool FileClaims::HasOpenBefore(uint64_t order, const FileIdentity& file) const {
    return std::any_of(rewrites_.begin(), rewrites_.end(), [&](const Rewrite& other) {
        return other.expected && other.order < order && other.opened && other.file == file;
    });
}

bool FileClaims::IsClaimed(const FileIdentity& file) const {
    return std::any_of(rewrites_.begin(), rewrites_.end(), [&](const Rewrite& other) {
        return other.expected && other.claimed && other.file == file;
    });
}

ClaimStatus FileClaims::Claim(uint64_t order, const FileIdentity& file, uint64_t mark,
                              bool soleName) {
    std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
    Rewrite& mine = Of(order);
    mine.opened = true;
    mine.file = file;
    // Those after this one may be waiting to learn which file it has open.
    changed_.notify_all();
    // The one met first goes first. It never waits for one met later, so the
    // earliest of all always goes on; nor is it kept from replacing the file
    // by a later one that holds it open meanwhile. A file of one name is
    // reached by no other name listed as a regular file: waiting for those
    // to open theirs made the workers of a plain course wait for each other
    // in turn.
    ++waiting_;
    changed_.wait(
        lock, [&] { return !MayComeFirst(order, file, soleName) || HasOpenBefore(order, file); });
    --waiting_;
    if (HasOpenBefore(order, file) || IsClaimed(file)) {
        // Closed from now on: those after it wait for it as for one not yet opened.
        mine.opened = false;
        return ClaimStatus::LetGo;
    }
    // Too many replacements since the mark to tell: open it again to be sure.
    uint64_t replacements = replacements_.load(std::memory_order_relaxed);
    if (replacements - mark > recent_.size()) return ClaimStatus::OpenAgain;
    for (uint64_t r = mark; r < replacements; ++r) {
        if (recent_[r % recent_.size()] == file) return ClaimStatus::OpenAgain;
    }
    mine.claimed = true;
    return ClaimStatus::Claimed;
}

void FileClaims::WaitForTurn(uint64_t order, const FileIdentity& file) {
    std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return !HasOpenBefore(order, file) && !IsClaimed(file); });
    --waiting_;
}

void FileClaims::Release(uint64_t order, bool replaced) {
    {
        std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
        Rewrite& mine = Of(order);
        if (!mine.expected || mine.order != order || !mine.claimed) return;
        mine.claimed = false;
        if (replaced) {
            uint64_t replacements = replacements_.load(std::memory_order_relaxed);
            recent_[replacements % recent_.size()] = mine.file;
            replacements_.store(replacements + 1, std::memory_order_release);
        }
    }
    changed_.notify_all();
}

size_t FileClaims::Waiting() {
    std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
    return waiting_;
}

void FileClaims::Finish(uint64_t order) {
    {
        std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
        Rewrite& mine = Of(order);
        if (!mine.expected || mine.order != order) return;
        mine = Rewrite();
    }
    changed_.notify_all();
}
