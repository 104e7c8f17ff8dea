// make-course FOLDER QUESTIONS SEED [--largest-mb N] [--bank-mb N] [--depth N]
//
// Writes a realistic course tree: units, lessons and question folders, each
// question.xml 2-10 KB with 2-6 segments of text and other subtypes, CR LF or
// LF line ends, with or without a byte-order mark, some non-ASCII text. The
// same arguments always give the same bytes. --largest-mb adds one question
// file of that size; --bank-mb one of that size made of small text questions
// alone, a bank of questions kept in one file (about 240,000 in 20 MB);
// --depth adds a chain of that many nested folders.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Reproducible everywhere: mt19937_64's sequence is fixed by the standard,
// and the mapping to ranges is our own.
class Dice {
  public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    int Between(int low, int high) {
        return low + static_cast<int>(engine_() % static_cast<uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

  private:
    std::mt19937_64 engine_;
};

const char* const kWords[] = {"cell",    "membrane", "energy",   "photosynthesis", "enzyme",
                              "protein", "nucleus",  "osmosis",  "gradient",       "species",
                              "climate", "river",    "equation", "vector",         "matrix"};
// About one word in twelve, as in a course written in French or German.
const char* const kAccentedWords[] = {"caf\xC3\xA9",
                                      "na\xC3\xAFve",
                                      "\xC3\xA9tude",
                                      ("Stra\xC3\x9F"
                                       "e"),
                                      "\xCE\xBB-phage",
                                      "\xE6\x97\xA5\xE6\x9C\xAC"};
const char* const kOtherSubtypes[] = {"MULTI_QST", "TRUEFALSE_QST", "MATCH_QST", "ORDER_QST"};

std::string Sentence(Dice& dice) {
    std::string text;
    int words = dice.Between(6, 18);
    for (int i = 0; i < words; ++i) {
        if (i > 0) text += ' ';
        if (dice.Chance(8)) {
            text +=
                kAccentedWords[dice.Between(0, static_cast<int>(std::size(kAccentedWords)) - 1)];
        } else {
            text += kWords[dice.Between(0, static_cast<int>(std::size(kWords)) - 1)];
        }
    }
    return text + (dice.Chance(30) ? "?" : ".");
}

std::string QuestionFile(Dice& dice, int number, size_t wanted) {
    const char* end = dice.Chance(50) ? "\r\n" : "\n";
    std::string file = dice.Chance(40) ? "\xEF\xBB\xBF" : "";
    file += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + end + "<xmlFile>" + end;
    int segments = dice.Between(2, 6);
    for (int s = 0; s < segments; ++s) {
        bool text = dice.Chance(50);
        file += std::string("\t<Segment>") + end;
        file += std::string("\t\t<Subtype>") +
                (text ? "TEXT_QST" : kOtherSubtypes[dice.Between(0, 3)]) + "</Subtype>" + end;
        int identifiers = dice.Between(1, 2);
        for (int q = 0; q < identifiers; ++q) {
            file += "\t\t<QuestionID>Q" + std::to_string(number) + "S" + std::to_string(s) +
                    static_cast<char>('A' + q) + "</QuestionID>" + end;
        }
        file += std::string("\t\t<Stem>") + Sentence(dice) + "</Stem>" + end;
        size_t target = wanted * static_cast<size_t>(s + 1) / static_cast<size_t>(segments);
        while (file.size() < target) {
            file += std::string("\t\t<Answer>") + Sentence(dice) + "</Answer>" + end;
            if (dice.Chance(5)) file += end;  // a blank line now and then
        }
        file += std::string("\t</Segment>") + end;
    }
    return file + "</xmlFile>" + end;
}

// Every segment a text question of four lines; LF line ends and a byte-order
// mark, so that what a diff of it shows is its text alone.
std::string QuestionBank(size_t wanted) {
    std::string file = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlFile>\n";
    for (long number = 0; file.size() < wanted; ++number) {
        file += "\t<Segment>\n\t\t<Subtype>TEXT_QST</Subtype>\n\t\t<QuestionID>Q" +
                std::to_string(number) + "</QuestionID>\n\t</Segment>\n";
    }
    return file + "</xmlFile>\n";
}

bool MakeFolder(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: make-course FOLDER QUESTIONS SEED [--largest-mb N] [--bank-mb N] [--depth N]\n",
            stderr);
        return 2;
    }
    std::string root = argv[1];
    long questions = std::strtol(argv[2], nullptr, 10);
    Dice dice(std::strtoull(argv[3], nullptr, 10));
    long largestMb = 0, bankMb = 0, depth = 0;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--largest-mb") == 0)
            largestMb = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--bank-mb") == 0) bankMb = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--depth") == 0) depth = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (!MakeFolder(root)) {
        std::perror(root.c_str());
        return 1;
    }
    // About 20 question folders a lesson and 10 lessons a unit.
    long made = 0;
    for (int unit = 1; made < questions; ++unit) {
        std::string unitPath = root + "/unit " + std::to_string(unit);
        MakeFolder(unitPath);
        for (int lesson = 1; lesson <= 10 && made < questions; ++lesson) {
            std::string lessonPath = unitPath + "/lesson " + std::to_string(lesson);
            MakeFolder(lessonPath);
            for (int q = 1; q <= 20 && made < questions; ++q, ++made) {
                std::string folder = lessonPath + "/q" + std::to_string(q);
                size_t size = static_cast<size_t>(dice.Between(2048, 10240));
                if (!MakeFolder(folder) ||
                    !WriteFile(folder + "/question.xml",
                               QuestionFile(dice, static_cast<int>(made), size))) {
                    std::perror(folder.c_str());
                    return 1;
                }
            }
        }
    }
    if (largestMb > 0) {
        std::string folder = root + "/large";
        MakeFolder(folder);
        WriteFile(folder + "/question.xml",
                  QuestionFile(dice, -1, static_cast<size_t>(largestMb) << 20));
    }
    if (bankMb > 0) {
        std::string folder = root + "/bank";
        MakeFolder(folder);
        WriteFile(folder + "/question.xml", QuestionBank(static_cast<size_t>(bankMb) << 20));
    }
    std::string chain = root + "/deep";
    for (long level = 0; level < depth; ++level) {
        chain += "/d";
        MakeFolder(chain);
        WriteFile(chain + "/question.xml", QuestionFile(dice, static_cast<int>(level), 2048));
    }
    return 0;
}
