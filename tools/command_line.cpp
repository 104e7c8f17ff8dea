/*
 * Turns the program's arguments into a CommandLine, or into a one-line error when they cannot be
 * used. A table describes the options; ParseCommandLine walks the arguments once, looks each
 * option up there by long or short name, finds its value if it takes one, and hands both to Apply,
 * which sets the field. What is no option is kept as a folder, in the order given. Checks that
 * need the whole line, such as options that exclude each other or a missing folder, come after the
 * walk.
 */
#include "tools/command_line.h"

#include <cstddef>
#include <string_view>

#include "convert/walk/question_tree.h"

namespace {

// A new option needs a value here, a row in kOptions and a case in Apply. The switch there has no
// default, so an option without a case would be accepted and change nothing.
enum class Option {
    Jobs,
    DryRun,
    Check,
    Diff,
    Color,
    Quiet,
    Flush,
    NoPreserveRoot,
    Help,
    Version,
    Backup,
    Pictures,
    Json,
};

struct OptionEntry {
    std::string_view longName;  // without its "--"
    char shortName;             // 0: none
    bool takesValue;
    Option option;
};

constexpr OptionEntry kOptions[] = {
    {"jobs", 'j', true, Option::Jobs},   {"dry-run", 'n', false, Option::DryRun},
    {"check", 0, false, Option::Check},  {"quiet", 'q', false, Option::Quiet},
    {"diff", 0, false, Option::Diff},    {"color", 0, true, Option::Color},
    {"flush", 0, false, Option::Flush},  {"no-preserve-root", 0, false, Option::NoPreserveRoot},
    {"help", 'h', false, Option::Help},  {"version", 'V', false, Option::Version},
    {"backup", 0, true, Option::Backup}, {"pictures", 0, false, Option::Pictures},
    {"json", 0, false, Option::Json},
};

// Only the full name matches: "dry" does not find "dry-run". The pointer is into the constant
// table, so it stays valid; null means unknown.
const OptionEntry* FindLong(std::string_view name) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.longName == name) return &entry;
    }
    return nullptr;
}

const OptionEntry* FindShort(char name) {
    for (const OptionEntry& entry : kOptions) {
        // 0 marks a row without a short name, so it must never count as a match.
        if (entry.shortName != 0 && entry.shortName == name) return &entry;
    }
    return nullptr;
}

// A whole number of workers up to kMostWorkers, digits only; 0 is the default.
bool ParseJobs(std::string_view text, unsigned& jobs) {
    // Four digits at most keep the sum at 9999 or below, so it cannot overflow before the limit is
    // checked. Leading zeros count as digits: "0004" is 4, "00004" is refused.
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > kMostWorkers) return false;
    jobs = value;
    return true;
}

std::string Named(const OptionEntry& entry) { return "--" + std::string(entry.longName); }

// What an option's value must be, for the message when it is wrong or missing.
std::string ValueWanted(const OptionEntry& entry) {
    if (entry.option == Option::Color) return "auto, always or never";
    if (entry.option == Option::Backup) return "a folder";
    // What is left is --jobs; another option that takes a value needs its own line above.
    return "a number of workers";
}

bool ParseColour(std::string_view text, ColourWhen& colour) {
    if (text == "auto") {
        colour = ColourWhen::Auto;
    } else if (text == "always") {
        colour = ColourWhen::Always;
    } else if (text == "never") {
        colour = ColourWhen::Never;
    } else {
        return false;
    }
    return true;
}

// `path`: the value as given, for an option that takes a path.
bool Apply(const OptionEntry& entry, std::string_view value, const PathText& path,
           CommandLine& line, std::string& error) {
    // An option given twice is no error: for one with a value, the later value replaces the
    // earlier. False always comes with `error` set.
    switch (entry.option) {
        case Option::Backup:
            if (path.empty()) {
                error = Named(entry) + " needs " + ValueWanted(entry);
                return false;
            }
            line.backup = path;
            break;
        case Option::Jobs:
            if (!ParseJobs(value, line.jobs)) {
                error = Named(entry) + " needs a number of workers from 0 (the default) to " +
                        std::to_string(kMostWorkers) + ", not '" + std::string(value) + "'";
                return false;
            }
            break;
        case Option::DryRun:
            line.dryRun = true;
            break;
        case Option::Check:
            line.check = true;
            break;
        case Option::Diff:
            line.diff = true;
            break;
        case Option::Color:
            if (!ParseColour(value, line.colour)) {
                error = Named(entry) + " needs " + ValueWanted(entry) + ", not '" +
                        std::string(value) + "'";
                return false;
            }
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
        case Option::Pictures:
            line.pictures = true;
            break;
        case Option::Json:
            line.json = true;
            break;
    }
    return true;
}

// Options that would write two things to one stream, or drop what is asked for.
bool CheckCombination(const CommandLine& line, std::string& error) {
    // Where several pairs clash, the last one tested is reported. The result is read from `error`,
    // so it has to be empty on entry.
    if (line.diff && line.pictures) error = "--diff and --pictures cannot go together";
    if (line.diff && line.json) error = "--diff and --json cannot go together";
    if (line.quiet && line.json) error = "--json and --quiet cannot go together";
    return error.empty();
}

// The help asked for the way Windows programs are asked.
bool IsWindowsHelp(const std::string& arg) {
#ifdef _WIN32
    return arg == "/?" || arg == "-?";
#else
    (void)arg;
    return false;
#endif
}

}  // namespace

bool ParseCommandLine(const std::vector<PathText>& args, CommandLine& line, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Options are ASCII; the escaped form keeps a message of one line.
        std::string arg = PathForReport(args[i]);
        // Tested before the folders, since "/?" has no leading dash and would be taken for one.
        // After "--" it is a folder like anything else.
        if (!optionsEnded && IsWindowsHelp(arg)) {
            line.help = true;
            continue;
        }
        // A lone "-" and an empty argument count as folders too. The argument itself is stored,
        // not its escaped form, so the path stays as given.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.folders.push_back(args[i]);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The value an option takes: given after "=" or in the same word, else the next argument.
        // `path` is the value as given: the report's form escapes a path's
        // bytes, and the ASCII before a value is the same in both forms.
        auto takeValue = [&](const OptionEntry& entry, std::string_view given, bool hasValue,
                             std::string& value, PathText& path) {
            if (hasValue) {
                value = std::string(given);
                // The offset of the value in the word: for "--backup=dir" it is 9, for "-qj4" it
                // is 3. `given` must therefore be a view into `arg`, even when it is empty.
                path = args[i].substr(static_cast<size_t>(given.data() - arg.data()));
                return true;
            }
            if (i + 1 == args.size()) {
                error = Named(entry) + " needs " + ValueWanted(entry);
                return false;
            }
            // Moving `i` on keeps the outer loop from reading the value again as an option or
            // folder. It is taken even with a leading dash: "--jobs --check" fails on "--check" as
            // a number.
            path = args[++i];
            value = PathForReport(path);
            return true;
        };
        if (arg[1] == '-') {
            std::string_view name = std::string_view(arg).substr(2);
            std::string_view given;
            // The first "=" divides name and value, so "--backup=a=b" gives "a=b".
            size_t equals = name.find('=');
            bool hasValue = equals != std::string_view::npos;
            if (hasValue) {
                given = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            const OptionEntry* entry = FindLong(name);
            if (entry == nullptr) {
                error = "unknown option '" + arg + "'";
                return false;
            }
            // `hasValue` tells of the "=", not of text after it, so "--check=" is refused as well.
            if (!entry->takesValue && hasValue) {
                error = Named(*entry) + " takes no value";
                return false;
            }
            std::string value;
            PathText path;
            if (entry->takesValue && !takeValue(*entry, given, hasValue, value, path)) {
                return false;
            }
            if (!Apply(*entry, value, path, line, error)) return false;
            continue;
        }
        // Short options, one or several in a word: "-n", "-nq", "-qj4", "-qj 4".
        for (size_t at = 1; at < arg.size(); ++at) {
            const OptionEntry* entry = FindShort(arg[at]);
            if (entry == nullptr) {
                error = "unknown option '-" + std::string(1, arg[at]) + "' in '" + arg + "'";
                if (arg.size() == 2) error = "unknown option '" + arg + "'";
                return false;
            }
            std::string value;
            PathText path;
            if (entry->takesValue) {
                std::string_view rest = std::string_view(arg).substr(at + 1);
                if (!takeValue(*entry, rest, !rest.empty(), value, path)) return false;
                // The rest of the word was the value, or the word ended here; either way no
                // letters are left to read as options.
                at = arg.size();
            }
            if (!Apply(*entry, value, path, line, error)) return false;
        }
    }
    // Help and version need no folder and may stand beside options that clash, so `folders` can be
    // empty on success. A wrong option anywhere in the line has still failed before this.
    if (line.help || line.version) return true;
    if (!CheckCombination(line, error)) return false;
    if (line.folders.empty()) {
        error = "expected a FOLDER argument";
        return false;
    }
    return true;
}
