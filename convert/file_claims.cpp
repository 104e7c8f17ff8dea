#include "file_claims.h"

#include <algorithm>

namespace {

// Replacements remembered per worker: far more than can happen between one
// rewrite's opening of a file and its claim.
constexpr size_t kRecentPerWorker = 16;

}  // namespace

FileClaims::FileClaims(unsigned workers) : recent_(kRecentPerWorker * std::max(workers, 1u)) {
    claimed_.reserve(std::max(workers, 1u));
}

uint64_t FileClaims::Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replacements_;
}

bool FileClaims::IsClaimed(const FileIdentity& file) const {
    return std::find(claimed_.begin(), claimed_.end(), file) != claimed_.end();
}

bool FileClaims::Claim(const FileIdentity& file, uint64_t mark) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (IsClaimed(file)) {
        released_.wait(lock, [&] { return !IsClaimed(file); });
        return false;
    }
    // Too many replacements since the mark to tell: open it again to be sure.
    if (replacements_ - mark > recent_.size()) return false;
    for (uint64_t r = mark; r < replacements_; ++r) {
        if (recent_[r % recent_.size()] == file) return false;
    }
    claimed_.push_back(file);
    return true;
}

void FileClaims::Release(const FileIdentity& file, bool replaced) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_.erase(std::find(claimed_.begin(), claimed_.end(), file));
        if (replaced) recent_[replacements_++ % recent_.size()] = file;
    }
    released_.notify_all();
}
