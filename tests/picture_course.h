#pragma once

// A course whose question files name pictures of every kind, for the tests
// of --pictures on either build: present, missing, present only in another
// case, unusable and shared, in files converted and not yet converted.

#include <string>
#include <vector>

#include "test_tree.h"

// A text question with one segment of the identifier lines given.
inline std::string TextQuestionOf(const std::vector<std::string>& identifierLines) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n<Segment>\r\n"
        "\t\t<Subtype>TEXT_QST</Subtype>\r\n";
    for (const std::string& line : identifierLines) text += "\t\t" + line + "\r\n";
    return text + "</Segment>\r\n</xmlFile>\r\n";
}

// What --pictures says of the course: each line as the build writes it.
struct PictureCourse {
    std::vector<std::string> missing;   // standard output, in no particular order
    std::vector<std::string> reported;  // standard error but the summary, likewise
    std::string summary;
    int status = 1;
};

inline std::string Shown(const fs::path& path) { return fs::path(path).make_preferred().string(); }

inline PictureCourse MakePictureCourse(const fs::path& root) {
    PictureCourse course;
    auto named = [&](const char* folder, const std::string& why) {
        course.reported.push_back(Shown(root / folder / "question.xml") + ": " + why);
    };
    WriteBytes(root / "u1/q1/question.xml", TextQuestion("Q1"));
    course.missing.push_back(Shown(root / "u1/q1/q1.jpg"));

    WriteBytes(root / "u1/q2/question.xml", ConvertedQuestion("Q2"));
    WriteBytes(root / "u1/q2/q2.jpg", "a picture");

    // Windows finds a picture in any case; a web server on Linux does not.
    WriteBytes(root / "u1/q3/question.xml", TextQuestion("Q3"));
    WriteBytes(root / "u1/q3/Q3.JPG", "a picture");
#ifndef _WIN32
    named("u1/q3", "picture q3.jpg: present only in another case, as Q3.JPG");
#endif

    WriteBytes(root / "u1/q4/question.xml",
               TextQuestionOf({"<QuestionID>A/B</QuestionID>", "<QuestionID>CON</QuestionID>",
                               "<QuestionID>no closing tag"}));
    named("u1/q4", "picture a/b.jpg: holds a character no Windows file name may hold");
    named("u1/q4", "picture con.jpg: a name Windows reserves for a device");
    named("u1/q4", "picture .jpg: its question identifier is empty");

    WriteBytes(root / "u2/q6/question.xml",
               TextQuestionOf({"<QuestionID>Q6</QuestionID>", "<QuestionID>q6</QuestionID>"}));
    course.missing.push_back(Shown(root / "u2/q6/q6.jpg"));
    named("u2/q6", "picture q6.jpg: another question of its folder names it too");

    WriteBytes(root / "u2/q7/question.xml", ConvertedQuestion("Q7"));
    course.missing.push_back(Shown(root / "u2/q7/q7.jpg"));

    // Two pictures whose paths are 259 characters, which Windows holds
    // (MAX_PATH, 260, counts the null that ends a path), and 260.
    fs::path q8 = root / "u2/q8";
    size_t folder = fs::absolute(q8).lexically_normal().string().size();
    std::string fits(259 - folder - 1 - 4, 'L');
    std::string tooLong = fits + "L";
    WriteBytes(q8 / "question.xml", TextQuestionOf({"<QuestionID>" + fits + "</QuestionID>",
                                                    "<QuestionID>" + tooLong + "</QuestionID>"}));
    std::string lower(tooLong.size(), 'l');
    course.missing.push_back(Shown(q8 / (lower.substr(1) + ".jpg")));
    named("u2/q8", "picture " + lower + ".jpg: its path is too long for Windows' 260 characters");

    WriteBytes(root / "u2/bad/question.xml", "caf\xE9");
    named("u2/bad", "not valid UTF-8");
#ifdef _WIN32
    course.summary =
        "11 pictures named, 2 present, 4 missing, 5 unusable; 1 question file passed over";
#else
    course.summary =
        "11 pictures named, 1 present, 4 missing, 6 unusable; 1 question file passed over";
#endif
    return course;
}
