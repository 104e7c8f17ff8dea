#include "convert/files/path_text.h"

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
#define P(text) L##text
#else
#define P(text) text
#endif

TEST(JoinPathTest, PutsOneSeparatorBetweenFolderAndName) {
    struct Case {
        const PathChar* folder;
        const PathChar* joined;
    };
    const Case kCases[] = {
#ifdef _WIN32
        {L"C:\\course", L"C:\\course\\q1"},
        // A drive's root, as chosen and in its long form: a second separator
        // would name an empty folder, which a \\?\ path does not allow.
        {L"V:\\", L"V:\\q1"},
        {L"\\\\?\\V:\\", L"\\\\?\\V:\\q1"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\q1"},
        {L"V:/", L"V:/q1"},
#else
        {"course", "course/q1"},
        {"/", "/q1"},
        {"course/", "course/q1"},
#endif
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(JoinPath(c.folder, P("q1")), c.joined) << PathToUtf8(c.folder);
    }
}

}  // namespace
