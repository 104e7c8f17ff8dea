#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "file_system.h"

// Rewrites running side by side may reach one physical file by two routes: a
// folder's question file and a link to it from another folder. These claims
// let one of them rewrite it at a time, and make the other open it again and
// see what the first stored, as it would one after the other. Without them
// the second could hold the version the first has just replaced, and pass
// the file over as changed while being converted.
class FileClaims {
  public:
    explicit FileClaims(unsigned workers);

    // The mark to take just before opening a file, for Claim.
    uint64_t Mark();
    // Claims the open file. False when it must be opened again and claimed
    // anew: another rewrite held it, or may have replaced it since `mark`.
    bool Claim(const FileIdentity& file, uint64_t mark);
    // Ends the claim; `replaced` when the file has gone from its name.
    void Release(const FileIdentity& file, bool replaced);

  private:
    bool IsClaimed(const FileIdentity& file) const;

    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<FileIdentity> claimed_;  // at most one a worker
    // The files replaced most recently, by the count of replacements, so that
    // a file opened before one of them went is known for a version gone.
    std::vector<FileIdentity> recent_;
    std::atomic<uint64_t> replacements_{0};  // changed only under the lock
};
