#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "convert/files/file_system.h"
#include "convert/files/question_file.h"

// Rewrites running side by side may reach one physical file by two routes: a
// folder's question file and a link to it from another folder. These claims
// let one of them rewrite it at a time, the one the walk met first, and make
// the other open it again and see what the first stored, as it would one
// after the other. Without them the second could hold the version the first
// has just replaced, and pass the file over as changed while being converted;
// without the walk's order, the two routes' reports could trade places.
class FileClaims {
  public:
    // `inFlight`: the most rewrites expected and not yet finished at once.
    FileClaims(unsigned workers, size_t inFlight);

    // A rewrite about to be handed out, numbered in the walk's order, which
    // is the order of these calls. `listedPlain`: its folder's listing named
    // its file a regular file, not a link.
    void Expect(uint64_t order, bool listedPlain);
    // The mark to take just before opening a file, for Claim.
    uint64_t Mark();
    // Claims the open file for the rewrite `order`, once no rewrite before it
    // in the walk's order may still reach the same file first: it waits while
    // one of them has not opened its file yet, and lets go (LetGo) for one
    // that has this file open. With `soleName` (the file has one link and
    // was reached by it) it does not wait for those listed plain: each of
    // them names a file of its own.
    ClaimStatus Claim(uint64_t order, const FileIdentity& file, uint64_t mark, bool soleName);
    // After LetGo, with the file closed: waits until no rewrite before `order`
    // has `file` open and no other claims it.
    void WaitForTurn(uint64_t order, const FileIdentity& file);
    // Ends the claim of `order`; `replaced` when the file has gone from its name.
    void Release(uint64_t order, bool replaced);
    // The rewrite `order` is done, whether it claimed a file or not.
    void Finish(uint64_t order);
    // How many rewrites wait, in Claim or WaitForTurn, for one met before
    // theirs: so that a test can tell one that waits from one not there yet.
    size_t Waiting();

  private:
    struct Rewrite {
        uint64_t order = 0;
        bool expected = false;  // handed out and not finished
        bool listedPlain = false;
        bool opened = false;  // `file` is what it has open
        bool claimed = false;
        FileIdentity file;
    };

    Rewrite& Of(uint64_t order) { return rewrites_[order % rewrites_.size()]; }
    // Whether a rewrite before `order` may still reach `file` first.
    bool MayComeFirst(uint64_t order, const FileIdentity& file, bool soleName) const;
    // Whether a rewrite before `order` has `file` open.
    bool HasOpenBefore(uint64_t order, const FileIdentity& file) const;
    bool IsClaimed(const FileIdentity& file) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Rewrite> rewrites_;  // a ring, by order
    // The files replaced most recently, by the count of replacements, so that
    // a file opened before one of them went is known for a version gone.
    std::vector<FileIdentity> recent_;
    std::atomic<uint64_t> replacements_{0};  // changed only under the lock
    size_t waiting_ = 0;
};

// The turn of the rewrite `order` among those that share `claims`.
class OrderedTurn final : public FileTurn {
  public:
    OrderedTurn(FileClaims& claims, uint64_t order) : claims_(claims), order_(order) {}
    uint64_t Mark() override { return claims_.Mark(); }
    ClaimStatus Claim(const FileIdentity& file, uint64_t mark, bool soleName) override {
        return claims_.Claim(order_, file, mark, soleName);
    }
    void WaitForTurn(const FileIdentity& file) override { claims_.WaitForTurn(order_, file); }
    void Release(bool replaced) override { claims_.Release(order_, replaced); }

  private:
    FileClaims& claims_;
    const uint64_t order_;
};
