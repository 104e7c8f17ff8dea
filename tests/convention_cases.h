#pragma once

// The command-line conventions both builds of question-convert follow, as one
// table: combined short options, -j 0, -V, quiet dry runs and checks, several
// FOLDERs. Each build's test adds the cases where it differs.

#include <string>
#include <vector>

struct ConventionCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// The course the cases run on: folders "one" (a/question.xml, a text
// question), "two" (b/question.xml, another), "bad" (c/question.xml, not
// UTF-8) and "missing" below one folder, as the build names them.
struct ConventionCourse {
    std::string one, two, bad, missing;
    std::string separator;      // as the build joins a path's names
    std::string missingReason;  // the system's words for a path that is not there
};

inline std::string WouldBeRewrittenIn(const ConventionCourse& course, const std::string& folder,
                                      const char* sub) {
    const std::string& s = course.separator;
    return folder + s + sub + s + "question.xml: would be rewritten\n";
}

inline std::vector<ConventionCase> SharedConventionCases(const ConventionCourse& course) {
    const std::string wouldOne = WouldBeRewrittenIn(course, course.one, "a");
    const std::string wouldTwo = WouldBeRewrittenIn(course, course.two, "b");
    const std::string notUtf8 =
        course.bad + course.separator + "c" + course.separator + "question.xml: not valid UTF-8\n";
    const std::string oneWould = "1 would be rewritten, 0 already converted, 0 passed over\n";
    return {
        // Short options combined, a value in the same word or the next.
        {{"-nj2", course.one}, 0, wouldOne + oneWould, ""},
        {{"-qj", "2", "-n", course.one}, 0, "", ""},
        // -j 0 is the default.
        {{"-j", "0", "-n", course.one}, 0, wouldOne + oneWould, ""},
        {{"--jobs=0", "-n", course.one}, 0, wouldOne + oneWould, ""},
        // Quiet checks and dry runs name no file they would rewrite; what is passed over still is.
        {{"-nq", course.one}, 0, "", ""},
        {{"--check", "-q", course.one}, 1, "", ""},
        {{"-q", "--check", course.bad, course.one}, 1, "", notUtf8},
        {{"-V"}, 0, "question-convert " VELMORA_VERSION "\n", ""},
        // Several FOLDERs: one after another, one summary, the worst status.
        {{"-n", course.one, course.two},
         0,
         wouldOne + wouldTwo + "2 would be rewritten, 0 already converted, 0 passed over\n",
         ""},
        {{"-n", course.bad, course.one},
         1,
         wouldOne + "1 would be rewritten, 0 already converted, 1 passed over\n",
         notUtf8},
        {{"-n", course.missing, course.one, course.bad},
         2,
         wouldOne + "1 would be rewritten, 0 already converted, 1 passed over\n",
         "question-convert: " + course.missing + ": " + course.missingReason + "\n" + notUtf8},
    };
}
