#pragma once

// What the POSIX backend keeps of a folder, a question file, its listing and
// its temporary file besides what both backends share: what the system told
// when each was opened, listed or made, so that no later step asks again.

#include <cstdint>

// What the system told, where it told it then.
enum class Learned : uint8_t { Unknown, No, Yes };

struct PosixFolderState {
    // Marked immutable or append-only, so that no file in it can be replaced.
    Learned forbidsReplacing = Learned::Unknown;
    // On a file system that may hold write errors back until a file is
    // closed (a network one).
    Learned holdsWriteErrors = Learned::Unknown;
    // Its owner, group, mode (07777) and last change of its entries
    // (st_mtim, in nanoseconds) when it was opened, which a backup's folder
    // standing for it takes.
    uint32_t owner = 0;
    uint32_t group = 0;
    uint32_t mode = 0;
    int64_t modified = 0;
    // On a share mounted through smbnetfs, which renames or removes a file
    // only while nothing holds it open, and whose listing of extended
    // attributes fails.
    Learned onSmbNetFs = Learned::Unknown;

    // A folder is reached through its descriptor alone.
    bool KnownByPath() const { return false; }
};

struct PosixSourceState {
    // Marked immutable or append-only.
    Learned forbidsReplacing = Learned::Unknown;
};

struct PosixListedState {
    // Listed as a regular file, not a link (d_type): then no link need be
    // looked for before the open.
    bool plainFile = false;

    // Listed as a regular file of its own name, not a link to another.
    bool ListedAsRegularFile() const { return plainFile; }
};

struct PosixTemporaryState {
    // What the creation gave it.
    uint32_t owner = 0;
    uint32_t group = 0;
    uint32_t mode = 0;
    Learned holdsWriteErrors = Learned::Unknown;  // as its folder's
    // Whether the question file has extended attributes, asked before the creation.
    Learned fileHasAttributes = Learned::Unknown;
};
