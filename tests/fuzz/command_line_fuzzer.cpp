// libFuzzer target of ParseCommandLine. The input is the arguments, each
// ended by a zero byte. Whatever they are: a refusal comes with a message
// of one line that sends no codes to a terminal; what is taken holds
// together, each FOLDER and DIR is an argument's bytes (or what follows the
// '=' of one) exactly, and the same arguments give the same result again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "convert/walk/question_tree.h"
#include "tools/command_line.h"

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "command_line_fuzzer: %s\n", what);
        std::abort();
    }
}

bool IsGiven(const PathText& value, const std::vector<PathText>& args) {
    for (const PathText& arg : args) {
        if (arg == value) return true;
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != PathText::npos &&
            arg.substr(equals + 1) == value) {
            return true;
        }
    }
    return false;
}

bool Same(const CommandLine& a, const CommandLine& b) {
    return a.folders == b.folders && a.jobs == b.jobs && a.dryRun == b.dryRun &&
           a.check == b.check && a.diff == b.diff && a.colour == b.colour && a.quiet == b.quiet &&
           a.flush == b.flush && a.noPreserveRoot == b.noPreserveRoot && a.backup == b.backup &&
           a.help == b.help && a.version == b.version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<PathText> args;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\0');
        args.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    CommandLine line;
    std::string error;
    bool taken = ParseCommandLine(args, line, error);
    CommandLine again;
    std::string errorAgain;
    Require(ParseCommandLine(args, again, errorAgain) == taken && errorAgain == error &&
                (!taken || Same(line, again)),
            "the same arguments read two ways");
    if (!taken) {
        Require(!error.empty(), "a refusal without a message");
        for (char c : error) {
            unsigned char byte = static_cast<unsigned char>(c);
            Require(byte >= 0x20 && byte != 0x7F, "a control in a message");
        }
        return 0;
    }
    Require(error.empty(), "a message for arguments taken");
    Require(line.help || line.version || !line.folders.empty(), "taken without a FOLDER");
    Require(line.jobs <= kMostWorkers, "more jobs than allowed");
    for (const PathText& folder : line.folders) {
        Require(IsGiven(folder, args), "a FOLDER that is no argument");
    }
    Require(line.backup.empty() || IsGiven(line.backup, args), "a DIR that is no argument");
    return 0;
}
