/*
 * Gives ParseMountTable text in the layout of Linux's mountinfo and checks the device, mount point
 * and type of each entry, with octal escapes undone and lines without a type dropped.
 */
#include "convert/files/mount_table.h"

#include <gtest/gtest.h>

namespace {

TEST(MountTableTest, GivesEachLinesDeviceMountPointAndType) {
    // The optional fields vary in number, so the type has no fixed column: it is the field after
    // the lone dash.
    const char* const kTable =
        "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        // No optional fields, and a mount point with an escaped space.
        "40 22 0:52 / /mnt/my\\040share rw - fuse.smbnetfs smbnetfs rw\n"
        // Two optional fields.
        "41 22 0:53 / /srv rw shared:2 master:3 - xfs /dev/loop0 rw\n"
        // Cut short before its type: no entry.
        "42 22 0:54 / /cut rw -\n"
        "43 22 0:55 /x";
    std::vector<MountEntry> entries = ParseMountTable(kTable);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].device, "253:1");
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[0].type, "ext4");
    EXPECT_EQ(entries[1].device, "0:52");
    EXPECT_EQ(entries[1].mountPoint, "/mnt/my share");
    EXPECT_EQ(entries[1].type, "fuse.smbnetfs");
    EXPECT_EQ(entries[2].mountPoint, "/srv");
    EXPECT_EQ(entries[2].type, "xfs");
}

TEST(MountTableTest, KeepsABackslashThatEscapesNothing) {
    std::vector<MountEntry> entries =
        ParseMountTable("1 0 0:1 / /a\\b\\04x\\ rw - tmpfs none rw\n");
    ASSERT_EQ(entries.size(), 1u);
    // "\04" has two octal digits where an escape needs three.
    EXPECT_EQ(entries[0].mountPoint, "/a\\b\\04x\\");
}

}  // namespace
