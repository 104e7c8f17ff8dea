#pragma once

// The process's mount table (/proc/self/mountinfo) as Linux writes it, read
// by both backends: natively to tell which file system a folder lies on,
// under Wine to find the shares smbnetfs mounts.

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    std::string device;      // "MAJOR:MINOR"
    std::string mountPoint;  // with the kernel's octal escapes (a space as \040) undone
    std::string type;        // e.g. "ext4", "fuse.smbnetfs"
};

// Each well-formed line of the table, in its order:
// "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [FIELDS...] - TYPE SOURCE ...".
std::vector<MountEntry> ParseMountTable(std::string_view text);
