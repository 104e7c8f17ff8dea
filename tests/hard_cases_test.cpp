// question-convert against real faults, bad input and strange trees.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "converter_run.h"
#include "test_tree.h"

namespace {

// The newline after the reason pins the end of the message, so a reason that merely starts with
// the expected words does not count.
bool Mentions(const std::string& text, const fs::path& file, const std::string& reason) {
    return text.find(file.string() + ": " + reason + "\n") != std::string::npos;
}

struct BadFile {
    const char* name;
    // A std::string and not a char pointer, as several of the inputs hold zero bytes, at which a C
    // string would end.
    std::string bytes;
    const char* reason;
};

TEST(BadInputTest, EachIsLeftAsItIsAndReported) {
    // Entries with zero bytes give their length outright for the same cause. Two literals are
    // split after a hex escape, since the escape would otherwise take in the hex digit that
    // follows: \xDF before "e", \x7F before "ELF". A new entry here also raises the passed-over
    // count at the end of the test.
    const BadFile kBad[] = {
        {"overlong", "<?xml?>\n\xC0\xAF\n</xmlFile>\n", "not valid UTF-8"},
        {"surrogate", "<?xml?>\n\xED\xB2\x80\n</xmlFile>\n", "not valid UTF-8"},
        {"above-max", "<?xml?>\n\xF4\x90\x80\x80\n</xmlFile>\n", "not valid UTF-8"},
        {"cut-off", "<?xml?>\n</xmlFile>\n\xE2\x82", "not valid UTF-8"},
        {"lone-continuation", "<?xml?>\n\x80\n</xmlFile>\n", "not valid UTF-8"},
        {"utf-16-le", std::string("\xFF\xFE<\0?\0\n\0<\0/\0x\0m\0l\0F\0i\0l\0e\0>\0\n\0", 28),
         "not valid UTF-8"},
        {"utf-16-be", std::string("\xFE\xFF\0<\0?\0\n\0<\0/\0x\0m\0l\0F\0i\0l\0e\0>\0\n", 28),
         "not valid UTF-8"},
        {"latin-1",
         "<?xml?>\n<a>Stra\xDF"
         "e</a>\n</xmlFile>\n",
         "not valid UTF-8"},
        {"zero-before-close", std::string("<?xml?>\n<a>\0</a>\n</xmlFile>\n", 27),
         "no line holding </xmlFile> after the first line"},
        {"empty", "", "no line holding </xmlFile> after the first line"},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                     20),
         "no line holding </xmlFile> after the first line"},
    };
    TempFolder tree;
    for (const BadFile& bad : kBad) WriteBytes(tree.path() / bad.name / "question.xml", bad.bytes);
    // A folder that bears the file's name, and below it a link whose target does not exist: both
    // match by name, yet neither can be read as a file.
    fs::create_directories(tree.path() / "folder" / "question.xml");
    fs::create_directories(tree.path() / "dangling");
    fs::create_symlink(tree.path() / "nowhere", tree.path() / "dangling" / "question.xml");
    // The bytes FF FE are not UTF-8 either, but they stand after a zero byte, where the text ends.
    // In "cut-off" no zero comes before the bad bytes, so there they count, although they too
    // follow the closing line.
    WriteBytes(tree.path() / "zero-after-close" / "question.xml",
               std::string("<?xml?>\n</xmlFile>\n\0\xFF\xFE junk", 25));

    CommandRun run = QuestionConvert({tree.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    for (const BadFile& bad : kBad) {
        fs::path file = tree.path() / bad.name / "question.xml";
        EXPECT_EQ(ReadBytes(file), bad.bytes) << bad.name;
        EXPECT_TRUE(Mentions(run.err, file, bad.reason)) << bad.name << "\n" << run.err;
    }
    EXPECT_TRUE(
        Mentions(run.err, tree.path() / "folder" / "question.xml", "is a folder, not a file"));
    EXPECT_TRUE(Mentions(run.err, tree.path() / "dangling" / "question.xml",
                         "cannot be opened for reading"));
    // A zero byte after the closing line is no fault: what follows that line goes.
    EXPECT_EQ(ReadBytes(tree.path() / "zero-after-close" / "question.xml"),
              "\xEF\xBB\xBF<?xml?>\n</xmlFile>\n");
    // The 13 are the 11 entries of kBad, the folder and the dangling link; the one rewritten is
    // "zero-after-close".
    EXPECT_EQ(run.out, "1 rewritten, 0 already converted, 13 passed over\n");
}

// A small memory file system of our own, where the system lets us mount one.
class SmallDisk {
  public:
    // A failed mount does not throw. It leaves an ordinary folder on the outer file system, so a
    // test must ask mounted() before it relies on the size limit or on MakeReadOnly().
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = mount("velmora-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    // Locals are destroyed in reverse order, so a SmallDisk declared after its TempFolder is
    // unmounted before the TempFolder's destructor runs. Keep that order of declaration.
    ~SmallDisk() {
        if (mounted_) umount(at_.c_str());
    }
    // A copy would unmount the same folder a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // A remount changes only the flags of the mount already there, so the source and type may be
    // null. What a test needs on the disk must be written before this call.
    bool MakeReadOnly() {
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path at_;
    bool mounted_;
};

TEST(RealFaultTest, AFullDiskLeavesTheFileBeingWrittenAsItWas) {
    TempFolder scratch;
    SmallDisk disk(scratch.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    fs::path course = scratch.path() / "disk" / "course";
    std::string big = TextQuestion("BIG");
    // The file takes about 620 KiB of the 1024 KiB, which leaves some 400 KiB: too little for a
    // second copy of it beside the first, but plenty for the small question.
    big.insert(big.find("</Segment>"), std::string(620 * 1024, 'x') + "\n");
    WriteBytes(course / "big" / "question.xml", big);
    WriteBytes(course / "small" / "question.xml", TextQuestion("S"));
    // Without this check, a fixture cut short by the full disk could be mistaken for damage done
    // by the converter.
    ASSERT_EQ(ReadBytes(course / "big" / "question.xml"), big) << "the fixture fits";

    CommandRun run = QuestionConvert({course.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(course / "big" / "question.xml"), big);
    // One file's failure must not end the run or keep the space its partial copy took: the small
    // question is still converted.
    EXPECT_EQ(ReadBytes(course / "small" / "question.xml"), ConvertedQuestion("S"));
    EXPECT_FALSE(fs::exists(course / "big" / "question.xml_temp"));
    EXPECT_TRUE(
        Mentions(run.err, course / "big" / "question.xml", "the new version could not be written"))
        << run.err;
}

TEST(RealFaultTest, AReadOnlyFileSystemIsNamedAsOne) {
    TempFolder scratch;
    SmallDisk disk(scratch.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    fs::path file = scratch.path() / "disk" / "course" / "q" / "question.xml";
    WriteBytes(file, TextQuestion("Q"));
    ASSERT_TRUE(disk.MakeReadOnly());
    // A dry run finds it too: nothing needs writing to tell.
    for (const char* option : {"--dry-run", "-j1"}) {
        SCOPED_TRACE(option);
        CommandRun run = QuestionConvert({option, (scratch.path() / "disk" / "course").string()});
        EXPECT_EQ(run.exitCode, 1);
        // The whole of the error output is compared, so one line for the file is all that may
        // appear, in the dry run as in the real one.
        EXPECT_EQ(run.err, file.string() + ": read-only file system\n");
        EXPECT_EQ(ReadBytes(file), TextQuestion("Q"));
    }
}

TEST(RealFaultTest, AnImmutableFileIsLeftAsItWas) {
    TempFolder tree;
    fs::path file = tree.path() / "locked" / "question.xml";
    WriteBytes(file, TextQuestion("L"));
    WriteBytes(tree.path() / "free" / "question.xml", TextQuestion("F"));
    std::string lock = "chattr +i '" + file.string() + "' 2>/dev/null";
    // chattr fails without the privilege or on a file system that lacks the attribute; the test is
    // then skipped, not failed.
    if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "chattr +i is not allowed here";
    CommandRun run = QuestionConvert({tree.path().string()});
    // The attribute goes before any check is made, because an immutable file cannot be deleted,
    // not even by root, and would stay behind with its folder.
    std::system(("chattr -i '" + file.string() + "'").c_str());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(file.string() + ": marked immutable or append-only\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBytes(file), TextQuestion("L"));
    EXPECT_EQ(ReadBytes(tree.path() / "free" / "question.xml"), ConvertedQuestion("F"));
    EXPECT_FALSE(fs::exists(tree.path() / "locked" / "question.xml_temp"));
}

TEST(RealFaultTest, AFolderThatCannotBeListedIsReportedAndPassedBy) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    TempFolder tree;
    // The converter may run as another user, who must be able to enter this folder and write in
    // it.
    fs::permissions(tree.path(), fs::perms::all);
    WriteBytes(tree.path() / "open" / "question.xml", TextQuestion("O"));
    WriteBytes(tree.path() / "shut" / "inner" / "question.xml", TextQuestion("I"));
    // Root may list any folder, so the converter runs as nobody, who owns the files.
    std::string asNobody =
        getuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups" : "";
    if (getuid() == 0)
        std::system(("chown -R nobody:nogroup '" + tree.path().string() + "'").c_str());
    // This comes after the chown, so that the owner's bits, 3 for write and enter without read,
    // are the ones that apply to the converter. The inner file could still be opened by its path,
    // but a walk has no way to learn its name.
    chmod((tree.path() / "shut").c_str(), 0311);  // enterable, not listable
    CommandRun run = QuestionConvert({tree.path().string()}, asNobody);
    // Listing is allowed again before the checks, so that the tree can be cleaned up by a user who
    // is not root.
    chmod((tree.path() / "shut").c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(tree.path() / "open" / "question.xml"), ConvertedQuestion("O"));
    EXPECT_EQ(ReadBytes(tree.path() / "shut" / "inner" / "question.xml"), TextQuestion("I"));
    EXPECT_NE(run.err.find((tree.path() / "shut").string() + ": folder cannot be listed"),
              std::string::npos)
        << run.err;
}

TEST(StrangeTreeTest, ConvertsLargeDeepWideAndOddlyNamedTrees) {
    TempFolder tree;
    // A 200 MB question file.
    std::string large = TextQuestion("LARGE");
    std::string filler;
    // The shift binds before the comparison, so the loop runs until the filler reaches 200 * 2^20
    // = 209,715,200 bytes. The lines end with CR LF to give the rewrite a CR to drop in each of
    // them.
    for (int i = 0; filler.size() < 200u << 20; ++i) {
        filler += "\t\t<Answer>answer number " + std::to_string(i) + " of many</Answer>\r\n";
    }
    large.insert(large.find("</Segment>"), filler);
    WriteBytes(tree.path() / "large" / "question.xml", large);
    filler.clear();
    // A thousand folders deep.
    // (Folder by folder: the standard library's create_directories gives up
    // on paths this long, though the system does not.)
    fs::path deep = tree.path() / "deep";
    // Level 0 makes "deep" itself and levels 1 to 1000 a "d" inside the last. At two characters a
    // level the path grows by about 2000, within Linux's limit of 4096.
    for (int level = 0; level <= 1000; ++level, deep /= "d") mkdir(deep.c_str(), 0755);
    // The loop's last step appended a "d" that was never made; this drops it again.
    deep = deep.parent_path();
    {
        std::ofstream out(deep / "question.xml", std::ios::binary);
        out << TextQuestion("DEEP");
    }
    // 50,000 entries in one folder.
    fs::path wide = tree.path() / "wide";
    fs::create_directories(wide);
    for (int i = 0; i < 50000; ++i) {
        // True for 0, 5000 and so on up to 45000: ten question folders among 49,990 empty notes.
        if (i % 5000 == 0) {
            WriteBytes(wide / ("q" + std::to_string(i)) / "question.xml", TextQuestion("W"));
        } else {
            WriteBytes(wide / ("note" + std::to_string(i) + ".txt"), "");
        }
    }
    // Names with spaces and letters beyond ASCII, and a link cycle.
    fs::path odd = tree.path() / "Unit 1 \xE2\x80\x94 \xC3\x89tudes" / "Le\xC3\xA7on \xCE\xB1";
    WriteBytes(odd / "question.xml", TextQuestion("ODD"));
    // A walk that entered this link would start again from the top and come back to it without
    // end.
    fs::create_directory_symlink(tree.path(), odd / "back to the top");

    CommandRun run = QuestionConvert({tree.path().string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Ten wide questions, the large, the deep and the odd one make 13; the link back to the top
    // must add none.
    EXPECT_EQ(run.out, "13 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(ReadBytes(deep / "question.xml"), ConvertedQuestion("DEEP"));
    EXPECT_EQ(ReadBytes(odd / "question.xml"), ConvertedQuestion("ODD"));
    EXPECT_EQ(ReadBytes(wide / "q45000" / "question.xml"), ConvertedQuestion("W"));
    std::string converted = ReadBytes(tree.path() / "large" / "question.xml");
    EXPECT_EQ(converted.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(converted.find('\r'), std::string::npos);
    EXPECT_NE(converted.find("<JPGfile>large.jpg</JPGfile>"), std::string::npos);
    // The size is worked out instead of building a second 200 MB text to compare. Besides the lost
    // CRs, the result gains 3 bytes of byte-order mark, 32 - 30 for the new Subtype line in place
    // of the old, and 30 for the JPGfile line: 35 in all. The old line is measured without its CR,
    // which the count of CRs already covers.
    EXPECT_EQ(converted.size(), large.size() - std::count(large.begin(), large.end(), '\r') + 3 +
                                    std::string("\t<Subtype>GRAPHIC_QST</Subtype>\n").size() -
                                    std::string("\t\t<Subtype>TEXT_QST</Subtype>\n").size() +
                                    std::string("\t<JPGfile>large.jpg</JPGfile>\n").size());
}

}  // namespace
