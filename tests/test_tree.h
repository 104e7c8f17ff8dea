#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void WriteBytes(const fs::path& file, std::string_view bytes);
std::string ReadBytes(const fs::path& file);

// A question file as a course holds it, with one text segment.
std::string TextQuestion(std::string_view identifier);
// What the conversion makes of TextQuestion(identifier).
std::string ConvertedQuestion(std::string_view identifier);

// The system beneath the tests: Linux natively, and under Wine the Linux it
// runs on, whose tools make what Wine cannot (symbolic links) and copy trees
// that hold them. `command` is a line of sh; paths in it are HostPath's.
// Returns the command's exit status.
int HostShell(const std::string& command);
// `path` as the system beneath names it, quoted for sh.
std::string HostPath(const fs::path& path);

// A link at `link` to the folder `target` (relative to the link's folder, or
// absolute). Wine makes none, so under Wine it is the system beneath that
// makes it: Wine shows it as a link to a folder and follows it.
bool MakeFolderLink(const fs::path& target, const fs::path& link);

// A symbolic link at `link` to the file `target`, made as MakeFolderLink
// makes one: Wine shows it as the file it leads to.
bool MakeFileLink(const fs::path& target, const fs::path& link);

#ifdef _WIN32
// UTF-8 text as Windows' wide characters, for command lines.
std::wstring Widened(const std::string& utf8);
#endif

// `path` as the walk is given it and reports it: the platform's own
// characters and separators.
inline fs::path::string_type PathTextOf(const fs::path& path) {
    return fs::path(path).make_preferred().native();
}

// Every entry below `root`, at any depth; links to folders are not entered.
std::vector<fs::path> EntriesBelow(const fs::path& root);

// A test name made of a case's description: letters and digits kept, the rest '_'.
std::string TestNameOf(std::string_view description);

// The lines of `text`, each without its LF; a last line without one is left out.
std::vector<std::string> LinesOf(const std::string& text);
