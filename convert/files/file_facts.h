#pragma once

// What a backend tells of a file: its handle, its identity, and the facts
// the conversion needs of a question file.

#include <cstddef>
#include <cstdint>
#include <functional>

// An open file or folder of a FileSystem: a POSIX descriptor or a Win32 handle.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// The same physical file or folder, whatever route led to it. All zeros is
// an identity the file system did not give: it never matches another.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t indexHigh = 0;  // the upper half of a 128-bit file id, where there is one

    bool known() const { return (volume | index | indexHigh) != 0; }
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index && indexHigh == other.indexHigh;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// For sets of identities, such as the folders a walk has entered.
struct FileIdentityHash {
    size_t operator()(const FileIdentity& identity) const {
        uint64_t mixed = (identity.index ^ (identity.indexHigh * 0xC2B2AE3D27D4EB4Full)) *
                             0x9E3779B97F4A7C15ull ^
                         identity.volume;
        return std::hash<uint64_t>()(mixed);
    }
};

// What the conversion needs to know of a question file, taken when it is
// opened, or from its folder's listing where that gives them (Win32). Each
// field is in the unit its backend's system gives, compared only with what
// the same backend gave.
struct FileFacts {
    FileIdentity identity;
    uint64_t size = 0;  // bytes
    // The last write of the content: POSIX st_mtim in nanoseconds since 1970;
    // Win32 LastWriteTime in 100 ns since 1601.
    int64_t modified = 0;
    // The last change of content or metadata, in the same unit as `modified`:
    // POSIX st_ctim; Win32 ChangeTime (0 where the volume keeps none, FAT).
    int64_t changed = 0;
    int64_t created = 0;  // Win32: CreationTime, in 100 ns since 1601; POSIX: 0
    // POSIX: the mode's permission and special bits (07777); Win32: the
    // FILE_ATTRIBUTE_* bits.
    uint32_t attributes = 0;
    uint32_t owner = 0;  // POSIX: the owner's uid; Win32: 0 (the access list goes with the file)
    uint32_t group = 0;  // POSIX: the group's gid; Win32: 0
    uint32_t links = 1;  // hard links; 0: not known yet (a Win32 listing does not tell)
    // POSIX: no write permission for the owner; Win32: FILE_ATTRIBUTE_READONLY.
    bool readOnly = false;
};
