#pragma once

// What --pictures makes of the pictures each question file names: each
// present, missing, or unusable and why, and how many of each.

#include <string>
#include <vector>

#include "convert/files/path_text.h"
#include "convert/files/question_pictures.h"
#include "convert/text/picture_names.h"

enum class PictureVerdict {
    Present,
    Missing,
    Faulty,       // a name that cannot work: `fault` says why
    InOtherCase,  // present only in another case, as `foundAs`
};

struct JudgedPicture {
    PathText path;     // beside its question file, as the run shows paths
    std::string name;  // as the question file names it
    PictureVerdict verdict = PictureVerdict::Missing;
    PictureFault fault = PictureFault::None;
    // Present only in another case: its name so, and its path.
    PathText foundAs;
    PathText foundPath;
};

struct PictureCounts {
    unsigned long named = 0;
    unsigned long present = 0;
    unsigned long missing = 0;
    unsigned long unusable = 0;  // faulty, or present only in another case
};

// A short reason for messages, such as "a name Windows reserves".
const char* DescribeFault(PictureFault fault);

class PictureCheck {
  public:
    // The walk of `root` begins: the paths below it are measured as they
    // are once `root` is made absolute.
    void BeginWalk(const PathText& root);
    // The verdict on each picture `questionFile` names, in order, counted.
    std::vector<JudgedPicture> Judge(const PathText& questionFile,
                                     const std::vector<NamedPicture>& pictures);

    const PictureCounts& counts() const { return counts_; }
    bool AllPresentAndUsable() const { return counts_.named == counts_.present; }

  private:
    size_t rootLength_ = 0;          // of the root as shown, in UTF-16 units
    size_t absoluteRootLength_ = 0;  // of the root made absolute
    PictureCounts counts_;
};
