#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// A test name made of a case's description: letters and digits kept, the rest '_'.
std::string TestNameOf(std::string_view description);
