#include "tools/command_line.h"

#include <cstddef>
#include <string_view>

namespace {

enum class Option { Jobs, DryRun, Check, Quiet, Flush, NoPreserveRoot, Help, Version };

struct OptionEntry {
    std::string_view longName;  // without its "--"
    char shortName;             // 0: none
    bool takesValue;
    Option option;
};

constexpr OptionEntry kOptions[] = {
    {"jobs", 'j', true, Option::Jobs},  {"dry-run", 'n', false, Option::DryRun},
    {"check", 0, false, Option::Check}, {"quiet", 'q', false, Option::Quiet},
    {"flush", 0, false, Option::Flush}, {"no-preserve-root", 0, false, Option::NoPreserveRoot},
    {"help", 'h', false, Option::Help}, {"version", 0, false, Option::Version},
};

const OptionEntry* FindLong(std::string_view name) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.longName == name) return &entry;
    }
    return nullptr;
}

const OptionEntry* FindShort(char name) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.shortName != 0 && entry.shortName == name) return &entry;
    }
    return nullptr;
}

// A whole number of workers from 1 to kMostJobs, digits only.
bool ParseJobs(std::string_view text, unsigned& jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > kMostJobs) return false;
    jobs = value;
    return true;
}

std::string Named(const OptionEntry& entry) { return "--" + std::string(entry.longName); }

bool Apply(const OptionEntry& entry, std::string_view value, CommandLine& line,
           std::string& error) {
    switch (entry.option) {
        case Option::Jobs:
            if (!ParseJobs(value, line.jobs)) {
                error = Named(entry) + " needs a number of workers from 1 to " +
                        std::to_string(kMostJobs) + ", not '" + std::string(value) + "'";
                return false;
            }
            break;
        case Option::DryRun:
            line.dryRun = true;
            break;
        case Option::Check:
            line.check = true;
            break;
        case Option::Quiet:
            line.quiet = true;
            break;
        case Option::Flush:
            line.flush = true;
            break;
        case Option::NoPreserveRoot:
            line.noPreserveRoot = true;
            break;
        case Option::Help:
            line.help = true;
            break;
        case Option::Version:
            line.version = true;
            break;
    }
    return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<PathText>& args, CommandLine& line, std::string& error) {
    std::vector<PathText> folders;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Options are ASCII; the escaped form keeps a message of one line.
        std::string arg = PathForReport(args[i]);
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            folders.push_back(args[i]);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionEntry* entry = nullptr;
        std::string_view value;
        bool hasValue = false;
        if (arg[1] == '-') {
            std::string_view name = std::string_view(arg).substr(2);
            size_t equals = name.find('=');
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
                hasValue = true;
            }
            entry = FindLong(name);
        } else {
            entry = FindShort(arg[1]);
            // -j4 as well as -j 4; a flag stands alone.
            if (arg.size() > 2) {
                if (entry != nullptr && !entry->takesValue) entry = nullptr;
                value = std::string_view(arg).substr(2);
                hasValue = true;
            }
        }
        if (entry == nullptr) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (entry->takesValue && !hasValue) {
            if (i + 1 == args.size()) {
                error = Named(*entry) + " needs a number of workers";
                return false;
            }
            arg = PathForReport(args[++i]);
            value = arg;
        } else if (!entry->takesValue && hasValue) {
            error = Named(*entry) + " takes no value";
            return false;
        }
        if (!Apply(*entry, value, line, error)) return false;
    }
    if (line.help || line.version) return true;
    if (folders.size() != 1) {
        error = "expected one FOLDER argument";
        return false;
    }
    line.folder = folders[0];
    return true;
}
