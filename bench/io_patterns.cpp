// The I/O patterns the converter is measured against, on every question file
// below FOLDER:
//
//   io-patterns floor FOLDER      read each file whole, write the same bytes to
//                                 a temporary file and rename it over the file:
//                                 the least a converter that never truncates a
//                                 file can do
//   io-patterns copy-back FOLDER  read the file; write it in text mode (CR LF,
//                                 byte-order mark); copy it to a temporary name;
//                                 copy it back byte by byte without CR; delete
//                                 the copy: the in-place design, without its
//                                 line logic
//   io-patterns read FOLDER       only read each file whole

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_walk.h"

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat facts;
    fstat(fd, &facts);
    bytes.resize(static_cast<size_t>(facts.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

struct Floor {
    std::string bytes;
    void operator()(const std::string& file) {
        if (!ReadWhole(file, bytes)) return;
        std::string temporary = file + "_temp";
        if (WriteWhole(temporary, bytes)) rename(temporary.c_str(), file.c_str());
    }
};

struct CopyBack {
    std::string bytes;
    void operator()(const std::string& file) {
        if (!ReadWhole(file, bytes)) return;
        // Text mode: a byte-order mark first, each LF written as CR LF.
        FILE* text = std::fopen(file.c_str(), "wb");
        if (text == nullptr) return;
        std::fputs("\xEF\xBB\xBF", text);
        for (char c : bytes) {
            if (c == '\n') std::fputc('\r', text);
            std::fputc(c, text);
        }
        std::fclose(text);
        std::string temporary = file + "_temp";
        std::string copy;
        ReadWhole(file, copy);
        WriteWhole(temporary, copy);
        FILE* from = std::fopen(temporary.c_str(), "rb");
        FILE* to = std::fopen(file.c_str(), "w+b");
        if (from != nullptr && to != nullptr) {
            std::fseek(from, 0, SEEK_END);
            long length = std::ftell(from);
            std::fseek(from, 0, SEEK_SET);
            for (long i = 0; i < length; ++i) {
                int c = std::fgetc(from);
                if (c != '\r') std::fputc(c, to);
            }
        }
        if (to != nullptr) std::fclose(to);
        if (from != nullptr) std::fclose(from);
        std::remove(temporary.c_str());
    }
};

struct ReadOnly {
    std::string bytes;
    void operator()(const std::string& file) { ReadWhole(file, bytes); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: io-patterns floor|copy-back|read FOLDER\n", stderr);
        return 2;
    }
    std::string pattern = argv[1];
    if (pattern == "floor") {
        Floor visit;
        ForEachQuestionFile(argv[2], visit);
    } else if (pattern == "copy-back") {
        CopyBack visit;
        ForEachQuestionFile(argv[2], visit);
    } else if (pattern == "read") {
        ReadOnly visit;
        ForEachQuestionFile(argv[2], visit);
    } else {
        std::fprintf(stderr, "io-patterns: unknown pattern %s\n", argv[1]);
        return 2;
    }
    return 0;
}
