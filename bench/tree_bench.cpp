// tree-bench: converts fresh copies of one generated course tree with
// question-convert and with the I/O patterns it is measured against, on the
// working disk and on a memory file system, alternating the commands and
// taking medians over several rounds; then the peak memory of question-convert
// on a tree with one large file and on a deep tree. Prints a table, and writes
// it with a chart into the output folder. With --before, only the runs with
// one worker, of this build and of the build in BEFORE_DIR, beside the floor
// and the read-only walk, in the same rounds: a change measured before and after.
//
// With --builds, the first and second runs of each build named, with the
// default workers and with two, in the same rounds: designs measured side by side.
//
// usage: tree-bench BIN_DIR DISK_DIR OUT_DIR [--folders N] [--rounds N]
//                   [--before BEFORE_DIR | --builds NAME=DIR,NAME=DIR...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "convert/walk/question_tree.h"

namespace {

// One timed run: which program, from which build, on which state of the tree. The tables, ratios
// and charts find its median by its position in the list it stands in.
struct Command {
    std::string label;
    const char* program;  // in BIN_DIR, with its first argument
    const char* pattern;  // or the workers of question-convert, null for its default
    // True takes a copy of the tree that has already been converted, as a second run meets it;
    // false takes the tree as generated.
    bool onConvertedTree;
    bool before = false;  // from the build given by --before
    // Looked at first, so it wins over `before`.
    std::string build{};  // from this build folder, if not empty
};

// The order is relied on elsewhere: kRatios in main and kFirstRuns in WorkersChart use these
// positions (0 to 4 the first runs by workers, 5 the floor, 6 the in-place pattern, 7 the second
// run, 8 the read-only walk), and Chart gives out its colours by them. Insert or move a row only
// together with those.
const std::vector<Command> kCommands = {
    {"question-convert, first run, -j 1", "tools/question-convert", "-j1", false},
    {"question-convert, first run, -j 2", "tools/question-convert", "-j2", false},
    {"question-convert, first run, -j 4", "tools/question-convert", "-j4", false},
    {"question-convert, first run, -j 8", "tools/question-convert", "-j8", false},
    {"question-convert, first run, default workers", "tools/question-convert", nullptr, false},
    {"floor: read, temporary file, rename", "bench/io-patterns", "floor", false},
    {"in-place pattern: text-mode write, copy, byte-by-byte strip", "bench/io-patterns",
     "copy-back", false},
    {"question-convert, second run, -j 1", "tools/question-convert", "-j1", true},
    {"read-only walk", "bench/io-patterns", "read", true},
};

// kBeforeAndAfterRatios in main refers to these rows by position, so both must change together.
const std::vector<Command> kBeforeAndAfter = {
    {"question-convert, first run, -j 1", "tools/question-convert", "-j1", false},
    {"question-convert before, first run, -j 1", "tools/question-convert", "-j1", false, true},
    {"floor: read, temporary file, rename", "bench/io-patterns", "floor", false},
    {"question-convert, second run, -j 1", "tools/question-convert", "-j1", true},
    {"question-convert before, second run, -j 1", "tools/question-convert", "-j1", true, true},
    {"read-only walk", "bench/io-patterns", "read", true},
};

struct RunResult {
    double seconds;
    // The largest resident size, which Linux reports in kilobytes.
    long peakKb;
};

// Starts the program directly, without a shell, so that neither the time nor the memory includes
// one. The time runs from before the fork until the program has been waited for.
RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        // execv asks for pointers to non-const characters but does not change the text. The
        // strings live on in the child's copy of the parent's memory.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the output buffers the
        // child inherited, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child; getrusage for children would give the largest peak
    // of all the children waited for so far.
    wait4(pid, &status, 0, &usage);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), usage.ru_maxrss};
}

// For the steps around the timed runs. A failure ends the whole benchmark, since times taken on a
// tree that was not set up would mean nothing.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "tree-bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Takes its own copy, so sorting leaves the caller's order alone. Needs at least one value; for an
// even number it averages the middle two, so 9, 1, 4, 2 gives (2 + 4) / 2 = 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Location {
    const char* name;
    // A scratch folder: MeasureTrees deletes it at the start and at the end, so it must hold
    // nothing else.
    std::string folder;
    // Seconds, one entry for each command in the order of the list measured last.
    std::vector<double> median;
};

struct Builds {
    // `before` stays empty unless --before is given, and main chooses the kind of run by that.
    std::string bin, before;
};

// Generates one tree, keeps it beside a converted copy, and gives each timed run a fresh copy of
// one of the two, so that no run sees what another left. Only the medians stay in `at`.
void MeasureTrees(const Builds& builds, const std::vector<Command>& commands, Location& at,
                  int folders, int rounds) {
    const size_t N = commands.size();
    const std::string& bin = builds.bin;
    std::string pristine = at.folder + "/pristine", converted = at.folder + "/converted";
    Shell("rm -rf " + Quote(at.folder) + " && mkdir -p " + Quote(at.folder));
    // The seed is fixed, so both locations, and later runs with the same number of folders,
    // measure the same bytes.
    Shell(Quote(bin + "/bench/make-course") + " " + Quote(pristine) + " " +
          std::to_string(folders) + " 2026");
    Shell("cp -a " + Quote(pristine) + " " + Quote(converted));
    // Not timed; it prepares the tree that the second runs and the read-only walk start from. This
    // build converts it, also when other builds are measured.
    Run(bin + "/tools/question-convert", {converted});

    std::vector<std::vector<double>> times(N);
    for (int round = 0; round < rounds; ++round) {
        // The start shifts by one each round: with three commands, round 0 runs 0, 1, 2 and round
        // 1 runs 1, 2, 0.
        for (size_t k = 0; k < N; ++k) {
            // Each round starts with another command, so that none always runs first.
            size_t c = (k + static_cast<size_t>(round)) % N;
            const Command& command = commands[c];
            std::string work = at.folder + "/work";
            // On the disk as well as in the page cache, as a course is that was
            // not copied just now: replacing files written a moment ago spares
            // the file system the freeing of their blocks.
            Shell("cp -a " + Quote(command.onConvertedTree ? converted : pristine) + " " +
                  Quote(work) + " && sync");
            std::vector<std::string> args;
            // Without a pattern nothing is passed, and question-convert chooses its own number of
            // workers.
            if (command.pattern != nullptr) args.push_back(command.pattern);
            args.push_back(work);
            const std::string& from = !command.build.empty() ? command.build
                                      : command.before       ? builds.before
                                                             : bin;
            // Filed under the command's position, not under the turn it ran in, so the shifted
            // order does not mix up the medians.
            times[c].push_back(Run(from + "/" + command.program, args).seconds);
            // The sync lets the deletion reach the disk now, so that it does not weigh on the next
            // command's time.
            Shell("rm -rf " + Quote(work) + " && sync");
        }
        std::fprintf(stderr, "tree-bench: %s, round %d of %d done\n", at.name, round + 1, rounds);
    }
    at.median.clear();
    for (size_t c = 0; c < N; ++c) at.median.push_back(Median(times[c]));
    Shell("rm -rf " + Quote(at.folder));
}

// Runs question-convert once, with its default workers, on a small tree of 50 questions; `extra`
// adds the large file or the deep chain whose effect on memory is wanted.
long PeakMemoryKb(const std::string& bin, const std::string& folder, const std::string& extra) {
    Shell("rm -rf " + Quote(folder));
    Shell(Quote(bin + "/bench/make-course") + " " + Quote(folder) + " 50 7 " + extra);
    long peak = Run(bin + "/tools/question-convert", {folder}).peakKb;
    Shell("rm -rf " + Quote(folder));
    return peak;
}

// An SVG picture's opening: its size, a white ground and its title.
std::string SvgStart(int width, int height, const std::string& title) {
    // The title goes in unescaped, so it must hold no < or &. The caller adds the closing tag.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
           "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" +
           title + "</text>\n";
}

// Reads the medians by the positions of kCommands, so it fits only locations measured with that
// list.
std::string Chart(const Location* locations, size_t count, int folders) {
    // Files per second, one bar a command, a group a file system.
    double most = 0;
    // The highest rate over both locations, so that all bars share one scale and the groups can be
    // compared.
    for (size_t l = 0; l < count; ++l) {
        for (size_t c = 0; c < kCommands.size(); ++c) {
            most = std::max(most, folders / locations[l].median[c]);
        }
    }
    // One colour for each of the nine commands, in their order.
    const char* colours[] = {"#2f7ed8", "#4a90e2", "#6aa6ea", "#8cbcf0", "#0b4f9c",
                             "#8bbc21", "#c42525", "#1aadce", "#a6a6a6"};
    int width = 760, barHeight = 18, groupGap = 34, left = 10, labelWidth = 0;
    // Adds up what the loop below uses: 40 for the title, then 9 * (18 + 4) + 34 = 232 a group,
    // and 10 at the foot, 514 for two groups.
    int height = 40 +
                 static_cast<int>(count) *
                     (static_cast<int>(kCommands.size()) * (barHeight + 4) + groupGap) +
                 10;
    std::string svg = SvgStart(width, height,
                               "Question files per second, " + std::to_string(folders) +
                                   " question folders (longer is faster)");
    int y = 40;
    for (size_t l = 0; l < count; ++l) {
        svg += "<text x=\"10\" y=\"" + std::to_string(y + 10) + "\" font-weight=\"bold\">" +
               locations[l].name + "</text>\n";
        y += 16;
        for (size_t c = 0; c < kCommands.size(); ++c) {
            // The tree has one question file in each question folder, so folders over seconds is
            // files per second: 20000 in 0.5 s is 40000.
            double rate = folders / locations[l].median[c];
            // The fastest command gets 500 of the 760 units and half its rate gets 250; the 260
            // left over hold the text after the bar.
            int bar = static_cast<int>((width - 260) * rate / most);
            // At least one unit wide, so that a very slow command still shows.
            svg += "<rect x=\"" + std::to_string(left + labelWidth) + "\" y=\"" +
                   std::to_string(y) + "\" width=\"" + std::to_string(std::max(bar, 1)) +
                   "\" height=\"" + std::to_string(barHeight) + "\" fill=\"" +
                   colours[c % std::size(colours)] + "\"/>\n";
            char text[160];
            std::snprintf(text, sizeof text, "%.0f/s  %s", rate, kCommands[c].label.c_str());
            svg += "<text x=\"" + std::to_string(left + labelWidth + std::max(bar, 1) + 6) +
                   "\" y=\"" + std::to_string(y + 13) + "\">" + text + "</text>\n";
            y += barHeight + 4;
        }
        // The heading has already taken 16 of the gap, so a group uses exactly the height counted
        // for it above.
        y += groupGap - 16;
    }
    return svg + "</svg>\n";
}

// Files per second of the first run against the workers, a line a file system.
std::string WorkersChart(const Location* locations, size_t count, int folders) {
    const size_t kFirstRuns[] = {0, 1, 2, 3, 4};  // -j 1, 2, 4, 8 and the default
    // Asked of the converter's own code, so that the label shows the number the default means on
    // this machine.
    unsigned workers = DefaultWorkers();
    const std::string kLabels[] = {"1", "2", "4", "8", std::to_string(workers) + " (default)"};
    const char* colours[] = {"#2f7ed8", "#8bbc21"};
    double most = 0;
    for (size_t l = 0; l < count; ++l) {
        for (size_t c : kFirstRuns) most = std::max(most, folders / locations[l].median[c]);
    }
    // The distance between grid lines grows with the highest rate, which keeps their number small.
    double step = most > 200000 ? 50000 : most > 100000 ? 25000 : 10000;
    // Rounded up to a whole step so that the highest point fits: a rate of 120000 has step 25000
    // and top 125000.
    double top = step * std::ceil(most / step);
    int left = 70, right = 480, bottom = 250, height = 200;
    // SVG counts y downwards, so a higher rate gets a smaller y: 0 lies at 250 and `top` at 50.
    auto y = [&](double rate) { return bottom - static_cast<int>(height * rate / top); };
    // Places the runs at even distances, 70, 172, 275, 377 and 480, whatever their number of
    // workers; the axis is a row of labels, not a scale.
    auto x = [&](size_t i) {
        return left + static_cast<int>((right - left) * i / (std::size(kFirstRuns) - 1));
    };
    std::string svg = SvgStart(640, 300,
                               "First run, question files per second against workers, " +
                                   std::to_string(folders) + " question folders");
    // The steps are whole numbers, which a double adds exactly, so the last line falls on `top`
    // itself.
    for (double rate = 0; rate <= top; rate += step) {
        svg += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(right) +
               "\" y1=\"" + std::to_string(y(rate)) + "\" y2=\"" + std::to_string(y(rate)) +
               "\" stroke=\"#ddd\"/>\n<text x=\"" + std::to_string(left - 4) + "\" y=\"" +
               std::to_string(y(rate) + 4) + "\" text-anchor=\"end\">" +
               std::to_string(static_cast<long>(rate)) + "</text>\n";
    }
    for (size_t i = 0; i < std::size(kFirstRuns); ++i) {
        svg += "<text x=\"" + std::to_string(x(i)) + "\" y=\"" + std::to_string(bottom + 16) +
               "\" text-anchor=\"middle\">" + kLabels[i] + "</text>\n";
    }
    svg += "<text x=\"" + std::to_string((left + right) / 2) + "\" y=\"" +
           std::to_string(bottom + 34) + "\" text-anchor=\"middle\">workers (-j)</text>\n";
    for (size_t l = 0; l < count; ++l) {
        std::string points;
        for (size_t i = 0; i < std::size(kFirstRuns); ++i) {
            double rate = folders / locations[l].median[kFirstRuns[i]];
            // Gathered here for the line drawn after the loop, which joins the same points the
            // circles mark.
            points += std::to_string(x(i)) + "," + std::to_string(y(rate)) + " ";
            svg += "<circle cx=\"" + std::to_string(x(i)) + "\" cy=\"" + std::to_string(y(rate)) +
                   "\" r=\"3\" fill=\"" + colours[l % 2] + "\"/>\n<text x=\"" +
                   std::to_string(x(i)) + "\" y=\"" + std::to_string(y(rate) - 6) +
                   "\" font-size=\"10\" text-anchor=\"middle\">" +
                   std::to_string(static_cast<long>(rate)) + "</text>\n";
        }
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(colours[l % 2]) +
               "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
        // The name stands right of the plot in its line's colour, 18 units below the one before,
        // in place of a separate legend.
        svg += "<text x=\"" + std::to_string(right + 10) + "\" y=\"" +
               std::to_string(60 + 18 * static_cast<int>(l)) + "\" fill=\"" + colours[l % 2] +
               "\">" + locations[l].name + "</text>\n";
    }
    return svg + "</svg>\n";
}

// The medians of each command in both locations, a row each.
std::string CommandRows(const std::vector<Command>& commands, const Location (&locations)[2],
                        int folders) {
    std::string table =
        "| command | working disk | files/s | memory (/dev/shm) | files/s |\n"
        "|---|---:|---:|---:|---:|\n";
    // `commands` must be the list the locations were measured with, since a row finds its medians
    // by position.
    for (size_t c = 0; c < commands.size(); ++c) {
        char row[300];
        std::snprintf(row, sizeof row, "| %s | %.3f s | %.0f | %.3f s | %.0f |\n",
                      commands[c].label.c_str(), locations[0].median[c],
                      folders / locations[0].median[c], locations[1].median[c],
                      folders / locations[1].median[c]);
        table += row;
    }
    return table;
}

struct Ratio {
    const char* label;
    // Text for the table only; no result is checked against it.
    const char* target;
    // Positions in the command list measured; the row shows the median of `over` divided by that
    // of `under`.
    size_t over, under;
};

template <size_t N>
std::string RatioRows(const Ratio (&ratios)[N], const Location (&locations)[2]) {
    std::string table =
        "\n| ratio | target | working disk | memory (/dev/shm) |\n|---|---|---:|---:|\n";
    // Both times of a quotient come from the same location. With 3 s over 2 s the row shows 1.50.
    for (const Ratio& r : ratios) {
        char row[200];
        std::snprintf(row, sizeof row, "| %s | %s | %.2f | %.2f |\n", r.label, r.target,
                      locations[0].median[r.over] / locations[0].median[r.under],
                      locations[1].median[r.over] / locations[1].median[r.under]);
        table += row;
    }
    return table;
}

struct NamedBuild {
    std::string name, folder;
};

// "NAME=DIR,NAME=DIR": the builds to measure side by side, the first the reference.
std::vector<NamedBuild> NamedBuilds(const std::string& list) {
    std::vector<NamedBuild> named;
    size_t start = 0;
    // Goes on while start equals the length, so an empty list or a comma at the end yields an
    // empty item, which is refused below for having no equals sign.
    while (start <= list.size()) {
        // Without another comma, find returns the largest size_t, and min turns that into the end
        // of the list.
        size_t end = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, end - start);
        // Only the first equals sign divides, so the folder may contain others; a comma always
        // ends the item.
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "tree-bench: not NAME=DIR: %s\n", item.c_str());
            std::exit(2);
        }
        named.push_back({item.substr(0, equals), item.substr(equals + 1)});
        start = end + 1;
    }
    return named;
}

// The runs compared for each build: first and second, default workers and two.
const Command kSideBySide[] = {
    {"first run, default workers", "tools/question-convert", nullptr, false},
    {"first run, -j 2", "tools/question-convert", "-j2", false},
    {"second run, default workers", "tools/question-convert", nullptr, true},
    {"second run, -j 2", "tools/question-convert", "-j2", true},
};

// Lists all runs of the first build, then all of the next, so run r of build b stands at b * 4 +
// r. AgainstTheFirst computes its positions from this order.
std::vector<Command> SideBySide(const std::vector<NamedBuild>& named) {
    std::vector<Command> commands;
    for (const NamedBuild& build : named) {
        // Taken by value: the label and the build are set on a copy, and the rows of kSideBySide
        // stay as they are for the next build.
        for (Command command : kSideBySide) {
            command.label = build.name + ", " + command.label;
            command.build = build.folder;
            commands.push_back(command);
        }
    }
    return commands;
}

// Each build's times over the first build's, a run a row: below 1 is faster.
std::string AgainstTheFirst(const std::vector<NamedBuild>& named,
                            const std::vector<Command>& commands, const Location (&locations)[2]) {
    std::string table = "\n| time against " + named[0].name +
                        " | working disk | memory (/dev/shm) |\n|---|---:|---:|\n";
    const size_t runs = std::size(kSideBySide);
    // Starts at 1, as the first build is the reference; with a single build the table has only its
    // heading.
    for (size_t b = 1; b < named.size(); ++b) {
        for (size_t r = 0; r < runs; ++r) {
            // Run r of the reference stands at r itself: for build 1 and run 2, row 6 is divided
            // by row 2.
            size_t c = b * runs + r;
            char row[300];
            std::snprintf(row, sizeof row, "| %s | %.2f | %.2f |\n", commands[c].label.c_str(),
                          locations[0].median[c] / locations[0].median[r],
                          locations[1].median[c] / locations[1].median[r]);
            table += row;
        }
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: tree-bench BIN_DIR DISK_DIR OUT_DIR [--folders N] [--rounds N] "
            "[--before BEFORE_DIR | --builds NAME=DIR,NAME=DIR...]\n",
            stderr);
        return 2;
    }
    Builds builds{argv[1], ""};
    std::string disk = argv[2], out = argv[3];
    int folders = 20000, rounds = 5;
    std::vector<NamedBuild> named;
    // Options come in pairs of name and value. An unknown pair is passed over, and so is a last
    // option without its value.
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folders") == 0) folders = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--before") == 0) builds.before = argv[i + 1];
        if (std::strcmp(argv[i], "--builds") == 0) named = NamedBuilds(argv[i + 1]);
    }
    const std::string& bin = builds.bin;
    // /dev/shm is a file system in memory on Linux, so the second location shows the cost without
    // a disk. The tables rely on this order, disk first.
    Location locations[] = {{"working disk", disk + "/tree-bench", {}},
                            {"memory (/dev/shm)", "/dev/shm/velmora-tree-bench", {}}};
    // Looked at before --before, so --builds wins when both are given. Either one returns early,
    // without the memory runs and the charts.
    if (!named.empty()) {
        std::vector<Command> commands = SideBySide(named);
        for (Location& at : locations) MeasureTrees(builds, commands, at, folders, rounds);
        std::string table =
            CommandRows(commands, locations, folders) + AgainstTheFirst(named, commands, locations);
        std::fputs(table.c_str(), stdout);
        // The stream is a temporary, so the file is written out and closed at the end of the
        // statement. It does not create the output folder, which must already exist.
        std::ofstream(out + "/builds.md") << table;
        return 0;
    }
    if (!builds.before.empty()) {
        for (Location& at : locations) MeasureTrees(builds, kBeforeAndAfter, at, folders, rounds);
        // The last two numbers of each row are positions in kBeforeAndAfter: 0 and 2 divide this
        // build's first run by the floor.
        const Ratio kBeforeAndAfterRatios[] = {
            {"first run -j 1 / floor", "at most 1.25 (memory), 1.10 (disk)", 0, 2},
            {"first run -j 1 before / floor", "", 1, 2},
            {"second run -j 1 / read-only walk", "at most 1.15 (memory)", 3, 5},
            {"second run -j 1 before / read-only walk", "", 4, 5}};
        std::string table = CommandRows(kBeforeAndAfter, locations, folders) +
                            RatioRows(kBeforeAndAfterRatios, locations);
        std::fputs(table.c_str(), stdout);
        std::ofstream(out + "/before-and-after.md") << table;
        return 0;
    }
    for (Location& at : locations) MeasureTrees(builds, kCommands, at, folders, rounds);
    // Run after the timed rounds, and on the disk location only, as the peak is wanted here and
    // not the time.
    long largePeak = PeakMemoryKb(bin, disk + "/tree-bench-large", "--largest-mb 100");
    long deepPeak = PeakMemoryKb(bin, disk + "/tree-bench-deep", "--depth 1000");

    std::string table = CommandRows(kCommands, locations, folders);
    // The last two numbers are positions in kCommands. In the second and fourth rows the slower
    // design is on top, so there a larger ratio is better.
    const Ratio kRatios[] = {
        {"first run -j 1 / floor", "at most 1.15", 0, 5},
        {"in-place pattern / first run -j 1", "at least 3", 6, 0},
        {"second run -j 1 / read-only walk", "at most 1.3", 7, 8},
        {"first run -j 1 / default workers", "at least 4 (memory), 1.8 (disk)", 0, 4}};
    table += RatioRows(kRatios, locations);
    char memory[400];
    // The peaks come in kilobytes and are shown in MiB. The limit is three times the 100 MB file
    // plus 16, printed as 316.0 beside the measured value and not enforced.
    std::snprintf(
        memory, sizeof memory,
        "\n| peak resident size of question-convert | measured | limit |\n|---|---:|---:|\n"
        "| largest question file 100 MB | %.1f MiB | %.1f MiB |\n"
        "| tree 1,000 folders deep | %.1f MiB | |\n",
        largePeak / 1024.0, 3 * 100.0 + 16, deepPeak / 1024.0);
    table += memory;

    std::fputs(table.c_str(), stdout);
    std::ofstream(out + "/tree-results.md") << table;
    // Both charts read positions of kCommands, so they are drawn only here, where that list was
    // measured.
    std::ofstream(out + "/tree-chart.svg") << Chart(locations, std::size(locations), folders);
    std::ofstream(out + "/workers-chart.svg")
        << WorkersChart(locations, std::size(locations), folders);
    return 0;
}
