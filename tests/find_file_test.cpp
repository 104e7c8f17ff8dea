// A picture is looked for by the names its folder's listing kept, or by
// asking the system: both give one answer, on either backend.

#include <gtest/gtest.h>

#include <string>

#include "convert/files/native_file_system.h"
#include "test_tree.h"

namespace {

// Puts files, a subfolder and links on disk, lists the folder once with its names kept, and looks
// each name up twice, with that listing and without one, expecting the same answer both times. A
// second listing then checks that no names come back when they are not asked for.
TEST(FindFileTest, TheListingsNamesAndTheSystemGiveOneAnswer) {
    TempFolder tree;
    const fs::path kFolder = tree.path() / "q";
    WriteBytes(kFolder / "question.xml", "x");
    WriteBytes(kFolder / "q1.jpg", "a picture");
    WriteBytes(kFolder / "Q3.JPG", "a picture");
    // A folder under a picture's name: existing is not enough, so it must be reported Absent.
    fs::create_directories(kFolder / "folder.jpg");
    // Links, which Wine makes none of: the system beneath makes them.
    ASSERT_EQ(HostShell("ln -s q1.jpg " + HostPath(kFolder / "link.jpg") + " && ln -s nowhere " +
                        HostPath(kFolder / "dangling.jpg") + " && ln -s folder.jpg " +
                        HostPath(kFolder / "to-folder.jpg")),
              0);
    struct Case {
        const char* name;
        NameFound found;
        // The folder's own spelling, expected only with OtherCase: "q3.jpg" gives "Q3.JPG". Exact
        // and Absent leave it empty.
        const char* foundAs;
    };
    // A link counts as what it leads to: one to a file is found, one to a folder or to nothing is
    // Absent.
    const Case kCases[] = {
        {"q1.jpg", NameFound::Exact, ""},
        {"link.jpg", NameFound::Exact, ""},
        {"question.xml", NameFound::Exact, ""},
        {"none.jpg", NameFound::Absent, ""},
        {"folder.jpg", NameFound::Absent, ""},
        {"dangling.jpg", NameFound::Absent, ""},
        {"to-folder.jpg", NameFound::Absent, ""},
#ifdef _WIN32
        // Windows finds a file in any case.
        {"q3.jpg", NameFound::Exact, ""},
        {"Q1.JPG", NameFound::Exact, ""},
#else
        {"q3.jpg", NameFound::OtherCase, "Q3.JPG"}, {"Q1.JPG", NameFound::OtherCase, "q1.jpg"},
        {"Q3.JPG", NameFound::Exact, ""},
#endif
    };
    NativeFileSystem fs;
    FolderHandle folder;
    ASSERT_TRUE(fs.OpenFolder(PathTextOf(kFolder), folder));
    FolderListing listing;
    ASSERT_TRUE(fs.ListFolder(folder, PathTextOf("question.xml"), FileNames::Kept, listing));
    ASSERT_TRUE(listing.file.namesKept);
    for (const Case& c : kCases) {
        // The null entry gives FindFile no names to search, so it has to ask the system.
        const ListedFile* kWays[] = {&listing.file, nullptr};
        for (const ListedFile* listed : kWays) {
            SCOPED_TRACE(std::string(c.name) + (listed != nullptr ? " by the listing" : " asked"));
            // Fresh for each lookup, so a spelling from the previous one cannot pass for this
            // one's.
            PathText foundAs;
            EXPECT_EQ(fs.FindFile(folder, PathTextOf(c.name), listed, foundAs), c.found);
            EXPECT_EQ(foundAs, PathTextOf(c.foundAs));
        }
    }
    FolderListing plain;
    ASSERT_TRUE(fs.ListFolder(folder, PathTextOf("question.xml"), FileNames::Ignored, plain));
    EXPECT_FALSE(plain.file.namesKept);
    EXPECT_TRUE(plain.file.names.empty());
    fs.CloseFolder(folder);
}

}  // namespace
