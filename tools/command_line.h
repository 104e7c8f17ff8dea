#pragma once

#include <string>
#include <vector>

#include "convert/files/path_text.h"

// When --diff colours what it shows.
enum class ColourWhen { Auto, Always, Never };

// What the command line asks for.
struct CommandLine {
    std::vector<PathText> folders;  // walked one after another
    unsigned jobs = 0;              // 0: DefaultWorkers()
    bool dryRun = false;
    bool check = false;
    bool diff = false;      // a dry run that shows each file's changes
    bool pictures = false;  // a dry run that lists the pictures missing or unusable
    bool json = false;      // every report a JSON object on a line of standard output
    ColourWhen colour = ColourWhen::Auto;
    bool quiet = false;
    bool flush = false;
    bool noPreserveRoot = false;  // the system's root may be walked
    PathText backup;              // --backup DIR; empty: none
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program's name. Options may stand before or
// after the FOLDERs, and "--" ends them; short ones may be combined ("-nq",
// "-qj4"). On Windows "/?" and "-?" ask for the help too. False, with a
// one-line message in `error`, for an unknown option, a missing or wrong
// value, options that cannot go together, or no FOLDER (unless --help or
// --version is asked for).
bool ParseCommandLine(const std::vector<PathText>& args, CommandLine& line, std::string& error);
