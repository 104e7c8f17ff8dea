#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "convert/files/file_system.h"

// The folders the walk has entered, by identity: one reached again by
// another route (a link, a bind mount) is neither converted again nor entered.
// A folder whose identity is unknown is never taken for one entered.
class VisitedFolders {
  public:
    bool Contains(const FileIdentity& identity) const {
        return identity.known() && folders_.count(identity) != 0;
    }
    void Add(const FileIdentity& identity) {
        if (identity.known()) folders_.insert(identity);
    }

  private:
    struct Hash {
        size_t operator()(const FileIdentity& identity) const {
            uint64_t mixed = (identity.index ^ (identity.indexHigh * 0xC2B2AE3D27D4EB4Full)) *
                                 0x9E3779B97F4A7C15ull ^
                             identity.volume;
            return std::hash<uint64_t>()(mixed);
        }
    };
    std::unordered_set<FileIdentity, Hash> folders_;
};
