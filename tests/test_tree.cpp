#include "test_tree.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

std::atomic<unsigned> folderCount{0};

}  // namespace

TempFolder::TempFolder() {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("velmora-test-" + std::to_string(stamp) + "-" + std::to_string(folderCount++));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TextQuestion(std::string_view identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n<Segment>\r\n"
           "\t\t<Subtype>TEXT_QST</Subtype>\r\n\t\t<QuestionID>" +
           std::string(identifier) + "</QuestionID>\r\n</Segment>\r\n</xmlFile>\r\n";
}

std::string ConvertedQuestion(std::string_view identifier) {
    std::string lower(identifier);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlFile>\n<Segment>\n"
           "\t<Subtype>GRAPHIC_QST</Subtype>\n\t\t<QuestionID>" +
           std::string(identifier) + "</QuestionID>\n\t<JPGfile>" + lower +
           ".jpg</JPGfile>\n</Segment>\n</xmlFile>\n";
}

std::string TestNameOf(std::string_view description) {
    std::string name;
    for (char c : description) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}
