#include "hard_course.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>

namespace {

#ifdef _WIN32
// make-course is a native tool: a course of its shape is written here, with
// both line ends and files already converted among the others.
void MakeCourse(const fs::path& root, int questions) {
    for (int made = 0; made < questions; ++made) {
        // Twenty questions fill a lesson and ten lessons a unit, so no two numbers share a folder:
        // 437 goes to unit 3, lesson 2, q18.
        fs::path folder = root / ("unit " + std::to_string(made / 200 + 1)) /
                          ("lesson " + std::to_string(made / 20 % 10 + 1)) /
                          ("q" + std::to_string(made % 20 + 1));
        std::string identifier = "Q" + std::to_string(made);
        std::string bytes =
            made % 7 == 0 ? ConvertedQuestion(identifier) : TextQuestion(identifier);
        if (made % 3 == 0) {
            // Erasing one character at the match removes the CR and keeps the LF; the search
            // repeats until no pair is left.
            for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.erase(at, 1);
        }
        WriteBytes(folder / "question.xml", bytes);
    }
}

// Root stays fixed through the recursion so that keys remain relative to the top. The map is
// filled by reference because a function using ASSERT must return void.
void ListInto(const fs::path& root, const fs::path& folder,
              std::map<std::string, std::string>& entries) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << folder;
    do {
        std::wstring name = entry.cFileName;
        // Descending into either of these would never end.
        if (name == L"." || name == L"..") continue;
        fs::path path = folder / name;
        std::string& facts = entries[path.lexically_relative(root).generic_string()];
        // Wine tells no link's target, and never changes one.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Tested before the folder attribute, because a link to a folder carries both and must
            // not be entered: extra/back-up would lead round in a circle.
            facts = "link";
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            facts = "other";
            ListInto(root, path, entries);
        } else {
            facts = ReadBytes(path);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
#endif

}  // namespace

void MakeHardCourse(const fs::path& root, bool linksToOneFile, int questions) {
#ifdef _WIN32
    MakeCourse(root, questions);
#else
    std::string make = std::string("'" MAKE_COURSE_PATH "' '") + root.string() + "' " +
                       std::to_string(questions) + " 5";
    ASSERT_EQ(std::system(make.c_str()), 0);
#endif
    WriteBytes(root / "extra/latin1/question.xml", "caf\xE9\n</xmlFile>\n");
    WriteBytes(root / "extra/no-end/question.xml", TextQuestion("N").substr(0, 20));
    WriteBytes(root / "extra/read-only/question.xml", TextQuestion("R"));
    fs::permissions(root / "extra/read-only/question.xml", fs::perms::owner_read);
    WriteBytes(root / "extra/linked/question.xml", TextQuestion("L"));
    fs::create_hard_link(root / "extra/linked/question.xml", root / "extra/linked/copy.xml");
    // Three routes to one file: its own folder's and two links from elsewhere.
    WriteBytes(root / "extra/shared/question.xml", TextQuestion("S"));
#ifdef _WIN32
    // Wine shows a link that leads nowhere not at all, and a FIFO is no
    // Windows file. The other routes: links to the file's folder, which the
    // walk meets again and does not enter, and a link to the file itself,
    // which Wine shows as the file.
    for (const char* by : {"extra/by-link-1", "extra/by-link-2"}) {
        if (!linksToOneFile) break;
        ASSERT_TRUE(MakeFolderLink("shared", root / by));
    }
    if (linksToOneFile) {
        fs::create_directories(root / "extra/by-file-link");
        ASSERT_TRUE(
            MakeFileLink("../shared/question.xml", root / "extra/by-file-link/question.xml"));
    }
#else
    fs::create_directories(root / "extra/fifo");
    ASSERT_EQ(mkfifo((root / "extra/fifo/question.xml").c_str(), 0644), 0);
    fs::create_directories(root / "extra/dangling");
    fs::create_symlink("../nowhere", root / "extra/dangling/question.xml");
    for (const char* by : {"extra/by-link-1", "extra/by-link-2"}) {
        if (!linksToOneFile) break;
        fs::create_directories(root / by);
        fs::create_symlink("../shared/question.xml", root / by / "question.xml");
    }
#endif
    ASSERT_TRUE(MakeFolderLink("..", root / "extra/back-up"));
    ASSERT_TRUE(MakeFolderLink("shared", root / "extra/alias"));
    WriteBytes(root / "extra/leftover/question.xml", TextQuestion("T"));
    WriteBytes(root / "extra/leftover/question.xml_temp", "half");
}

// The -a option keeps modes, links and the FIFO as they are. The destination must not exist yet,
// or cp would put the copy inside it.
void CopyTree(const fs::path& from, const fs::path& to) {
    ASSERT_EQ(HostShell("cp -a " + HostPath(from) + " " + HostPath(to)), 0);
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
#ifdef _WIN32
    ListInto(root, root, entries);
#else
    // The iterator does not enter linked folders by default, so the cycle through extra/back-up
    // ends at the link.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const fs::path& path = it->path();
        std::string name = fs::relative(path, root).string();
        if (fs::is_symlink(it->symlink_status())) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(it->symlink_status())) {
            entries[name] = ReadBytes(path);
        } else {
            // Folders and the FIFO land here without being opened, so reading cannot block.
            entries[name] = "other";
        }
    }
#endif
    return entries;
}
