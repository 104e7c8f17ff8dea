#pragma once

#include <string>

// A question file as courses hold them, of about `size` bytes: CR LF line
// ends, text and other segments, some non-ASCII text.
inline std::string RealisticQuestionFile(size_t size) {
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlFile>\r\n";
    for (int segment = 0; file.size() < size; ++segment) {
        file += "\t<Segment>\r\n";
        file += segment % 2 == 0 ? "\t\t<Subtype>TEXT_QST</Subtype>\r\n"
                                 : "\t\t<Subtype>MULTI_QST</Subtype>\r\n";
        file += "\t\t<QuestionID>Q" + std::to_string(segment) + "A</QuestionID>\r\n";
        file += "\t\t<Stem>Which membrane gradient drives the caf\xC3\xA9 enzyme?</Stem>\r\n";
        for (int answer = 0; answer < 12 && file.size() < size; ++answer) {
            file += "\t\t<Answer>The protein nucleus osmosis of species number " +
                    std::to_string(answer) + " under climate \xCE\xBB.</Answer>\r\n";
        }
        file += "\t</Segment>\r\n";
    }
    return file + "</xmlFile>\r\n";
}
