#include "file_claims.h"

#include <algorithm>

#include "brief_lock.h"

namespace {

// Replacements remembered per worker: far more than can happen between one
// rewrite's opening of a file and its claim.
constexpr size_t kRecentPerWorker = 16;

}  // namespace

FileClaims::FileClaims(unsigned workers) : recent_(kRecentPerWorker * std::max(workers, 1u)) {
    claimed_.reserve(std::max(workers, 1u));
}

uint64_t FileClaims::Mark() {
    // Taken for every file: no lock. A replacement counted after this is checked by Claim.
    return replacements_.load(std::memory_order_acquire);
}

bool FileClaims::IsClaimed(const FileIdentity& file) const {
    return std::find(claimed_.begin(), claimed_.end(), file) != claimed_.end();
}

bool FileClaims::Claim(const FileIdentity& file, uint64_t mark) {
    std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
    if (IsClaimed(file)) {
        released_.wait(lock, [&] { return !IsClaimed(file); });
        return false;
    }
    // Too many replacements since the mark to tell: open it again to be sure.
    uint64_t replacements = replacements_.load(std::memory_order_relaxed);
    if (replacements - mark > recent_.size()) return false;
    for (uint64_t r = mark; r < replacements; ++r) {
        if (recent_[r % recent_.size()] == file) return false;
    }
    claimed_.push_back(file);
    return true;
}

void FileClaims::Release(const FileIdentity& file, bool replaced) {
    {
        std::unique_lock<std::mutex> lock = LockBriefly(mutex_);
        auto claim = std::find(claimed_.begin(), claimed_.end(), file);
        if (claim != claimed_.end()) claimed_.erase(claim);
        if (replaced) {
            uint64_t replacements = replacements_.load(std::memory_order_relaxed);
            recent_[replacements % recent_.size()] = file;
            replacements_.store(replacements + 1, std::memory_order_release);
        }
    }
    released_.notify_all();
}
