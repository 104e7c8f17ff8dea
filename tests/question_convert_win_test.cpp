// question-convert.exe's command line where Windows differs: its help asked
// for as Windows programs are, a drive's root, the system's own words for a
// FOLDER it cannot walk, the usual conventions, and Ctrl-C or Ctrl-Break
// pressed in its console.

#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "convention_cases.h"
#include "converter_run.h"
#include "test_tree.h"

namespace {

// The system's text for `code`, as Windows words it, without its line end.
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8.data(),
                        size, nullptr, nullptr);
    return utf8;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args) joined += arg + " ";
    return joined;
}

// Text written to a file or pipe has Windows line ends; compared as "\n".
std::string WithLf(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

// question-convert.exe run with `args`, its lines ended as "\n".
CommandRun ConvertWithLf(const std::vector<std::string>& args) {
    CommandRun run = QuestionConvert(args);
    return {run.exitCode, WithLf(run.out), WithLf(run.err)};
}

const std::string kRefused =
    ": refusing to walk the system's root (--no-preserve-root allows it)\n";

TEST(QuestionConvertWindowsTest, SlashAndDashQuestionMarkShowTheHelp) {
    CommandRun help = ConvertWithLf({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    ASSERT_EQ(help.out.rfind("usage: question-convert [OPTION]... FOLDER...\n", 0), 0u) << help.out;
    // Within 80 columns, in Windows' words.
    for (size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
    }
    for (const char* other : {"cp -a", "SIGINT", "SIGTERM", "terminal"}) {
        EXPECT_EQ(help.out.find(other), std::string::npos) << other;
    }
    EXPECT_NE(help.out.find("robocopy DIR FOLDER"), std::string::npos);
    TempFolder tree;
    WriteBytes(tree.path() / "a" / "question.xml", TextQuestion("A"));
    const std::vector<std::string> kAsked[] = {
        {"/?"}, {"-?"}, {tree.path().string(), "/?"}, {"-?", "-n", tree.path().string()}};
    for (const auto& args : kAsked) {
        CommandRun run = ConvertWithLf(args);
        EXPECT_EQ(run.exitCode, 0) << Joined(args);
        EXPECT_EQ(run.out, help.out) << Joined(args);
        EXPECT_EQ(run.err, "") << Joined(args);
    }
    EXPECT_EQ(ReadBytes(tree.path() / "a" / "question.xml"), TextQuestion("A"));
}

TEST(QuestionConvertWindowsTest, RefusesADrivesRootUnlessAllowed) {
    // "\" is the root of the current drive; "\\?\" and "\\.\" name a root too.
    for (const char* root :
         {"C:\\", "Z:\\", "c:/", "C:\\.", "Z:\\tmp\\..", "\\", "\\\\?\\C:\\", "\\\\.\\Z:\\"}) {
        CommandRun run = ConvertWithLf({"--dry-run", root});
        EXPECT_EQ(run.exitCode, 2) << root;
        EXPECT_EQ(run.err, std::string("question-convert: ") + root + kRefused);
        EXPECT_EQ(run.out, "");
    }
}

TEST(QuestionConvertWindowsTest, GivesTheSystemsReasonForAFolderItCannotWalk) {
    TempFolder tree;
    WriteBytes(tree.path() / "course.zip", "x");
    struct Case {
        std::string path, reason;
    };
    const Case kCases[] = {
        {(tree.path() / "course.zip").string(), "not a folder"},
        {(tree.path() / "course.zip").string() + "\\", "not a folder"},
        {(tree.path() / "missing").string(), SystemMessage(ERROR_FILE_NOT_FOUND)},
        {(tree.path() / "missing" / "course").string(), SystemMessage(ERROR_PATH_NOT_FOUND)},
    };
    for (const Case& c : kCases) {
        // Windows' own words, not a number.
        ASSERT_FALSE(c.reason.empty());
        ASSERT_EQ(c.reason.find("error "), std::string::npos) << c.reason;
        CommandRun run = ConvertWithLf({c.path});
        EXPECT_EQ(run.exitCode, 2) << c.path;
        EXPECT_EQ(run.err, "question-convert: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(ReadBytes(tree.path() / "course.zip"), "x");
}

TEST(QuestionConvertWindowsTest, FollowsTheUsualConventions) {
    TempFolder tree;
    const std::string kOne = (tree.path() / "one").string();
    const std::string kTwo = (tree.path() / "two").string();
    const std::string kBad = (tree.path() / "bad").string();
    const std::string kMissing = (tree.path() / "missing").string();
    WriteBytes(tree.path() / "one" / "a" / "question.xml", TextQuestion("A"));
    WriteBytes(tree.path() / "two" / "b" / "question.xml", TextQuestion("B"));
    WriteBytes(tree.path() / "bad" / "c" / "question.xml", "caf\xE9");
    std::vector<ConventionCase> cases = SharedConventionCases(
        {kOne, kTwo, kBad, kMissing, "\\", SystemMessage(ERROR_FILE_NOT_FOUND)});
    const std::string kWouldOne = kOne + "\\a\\question.xml: would be rewritten\n";
    cases.push_back({{"-n", "C:\\", kOne},
                     2,
                     kWouldOne + "1 would be rewritten, 0 already converted, 0 passed over\n",
                     "question-convert: C:\\" + kRefused});
    // A question's own folder holds no question file below it.
    cases.push_back({{"-n", kOne + "\\a"},
                     0,
                     "0 would be rewritten, 0 already converted, 0 passed over\n",
                     "question-convert: no question file found below " + kOne +
                         "\\a (a folder's own question.xml is never converted: choose the "
                         "course folder above it)\n"});
    for (const ConventionCase& c : cases) {
        CommandRun run = ConvertWithLf(c.args);
        EXPECT_EQ(run.exitCode, c.status) << Joined(c.args);
        EXPECT_EQ(run.out, c.out) << Joined(c.args);
        EXPECT_EQ(run.err, c.err) << Joined(c.args);
    }
    EXPECT_EQ(ReadBytes(tree.path() / "one" / "a" / "question.xml"), TextQuestion("A"));
    // Converting, each FOLDER's files are rewritten even after one that is missing.
    CommandRun both = ConvertWithLf({kMissing, kOne, kTwo});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.out, "2 rewritten, 0 already converted, 0 passed over\n");
    EXPECT_EQ(ReadBytes(tree.path() / "two" / "b" / "question.xml"), ConvertedQuestion("B"));
    CommandRun again = ConvertWithLf({kOne});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "0 rewritten, 1 already converted, 0 passed over\n");
}

// The helper that presses Ctrl-C or Ctrl-Break in a console, beside the tests.
std::wstring ConsoleInterruptPath() {
    wchar_t self[MAX_PATH];
    fs::path tests(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH)));
    return (tests.parent_path() / L"console-interrupt.exe").wstring();
}

std::wstring QuestionConvertExe() {
    wchar_t self[MAX_PATH];
    fs::path tests(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH)));
    return (tests.parent_path().parent_path() / L"tools" / L"question-convert.exe").wstring();
}

// Standard output to a device that takes nothing: Wine's view of the host's
// /dev/full, where there is one. Standard error says what failed.
TEST(QuestionConvertWindowsTest, AReportThatCannotBeWrittenSaysWhy) {
    TempFolder tree;
    WriteBytes(tree.path() / "course" / "a" / "question.xml", TextQuestion("A"));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE full = CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
    if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no full device to write to";
    HANDLE err = CreateFileW((tree.path() / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    for (const char* option : {"-n", "--help"}) {
        std::wstring line = L"\"" + QuestionConvertExe() + L"\" " + Widened(option) + L" \"" +
                            (tree.path() / "course").wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = full;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        SetFilePointer(err, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(err);
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &process));
        DWORD code = static_cast<DWORD>(-1);
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        EXPECT_EQ(code, 3u) << option;
        EXPECT_EQ(WithLf(ReadBytes(tree.path() / "err")),
                  "question-convert: write error: No space left on device\n")
            << option;
    }
    CloseHandle(full);
    CloseHandle(err);
}

struct InterruptedRun {
    int exitCode = -1;
    std::string out, note;
};

// question-convert.exe -j1 on `course`, in a console of its own (made for
// the helper, as CREATE_NO_WINDOW does), sent `event` after `delay` ms.
InterruptedRun RunInterrupted(const char* event, const char* delay, const fs::path& course,
                              const fs::path& scratch) {
    std::wstring line = L"\"" + ConsoleInterruptPath() + L"\" " + Widened(event) + L" " +
                        Widened(delay) + L" \"" + (scratch / "note").wstring() + L"\" \"" +
                        QuestionConvertExe() + L"\" -j1 \"" + course.wstring() + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW((scratch / "out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    InterruptedRun run;
    if (!started) return run;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 300000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    run.exitCode = static_cast<int>(code);
    run.out = WithLf(ReadBytes(scratch / "out"));
    run.note = ReadBytes(scratch / "note");
    return run;
}

// Each entry below `root`, by its path relative to it, and a file's bytes.
std::map<std::string, std::string> Entries(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const fs::path& entry : EntriesBelow(root)) {
        entries[fs::relative(entry, root).string()] =
            fs::is_regular_file(entry) ? ReadBytes(entry) : "";
    }
    return entries;
}

TEST(QuestionConvertWindowsTest, AConsoleInterruptStopsCleanlyWithASummary) {
    TempFolder scratch;
    const fs::path kPristine = scratch.path() / "pristine";
    const fs::path kCourse = scratch.path() / "course";
    const int kQuestions = 2000;
    for (int i = 0; i < kQuestions; ++i) {
        std::string id = "Q" + std::to_string(i);
        WriteBytes(kPristine / ("unit" + std::to_string(i / 100)) / id / "question.xml",
                   TextQuestion(id));
    }
    const auto kBefore = Entries(kPristine);
    for (const char* event : {"ctrl-c", "ctrl-break"}) {
        // The event must land in the middle of the run: after the first
        // file, before the last. One worker, so that the run takes a while,
        // and a few moments to send it at, as machines differ.
        bool landedMidway = false;
        std::string tried;
        for (const char* delay : {"600", "300", "1200", "150", "2400"}) {
            fs::remove_all(kCourse);
            fs::copy(kPristine, kCourse, fs::copy_options::recursive);
            InterruptedRun run = RunInterrupted(event, delay, kCourse, scratch.path());
            ASSERT_FALSE(run.exitCode >= 250 && run.exitCode <= 253) << event << ": " << run.note;
            auto now = Entries(kCourse);
            ASSERT_EQ(now.size(), kBefore.size()) << "a temporary file left";
            int rewritten = 0;
            for (const auto& [path, bytes] : now) {
                ASSERT_EQ(kBefore.count(path), 1u) << path;
                if (bytes == kBefore.at(path)) continue;
                std::string id = fs::path(path).parent_path().filename().string();
                EXPECT_EQ(bytes, ConvertedQuestion(id)) << path;
                ++rewritten;
            }
            if (rewritten == 0 || rewritten == kQuestions) {
                tried += std::string("\n  after ") + delay + " ms: " + std::to_string(rewritten) +
                         " rewritten, status " + std::to_string(run.exitCode) + ", " + run.note;
                continue;
            }
            landedMidway = true;
            if (run.note.find("CtrlRoutine") != std::string::npos) {
                std::cout << "[   NOTE   ] " << event << ": " << run.note;
            }
            // Every file is its old or its new version, no temporary file is
            // left, and the summary counts the new ones. The status is the
            // one a program that Ctrl-C ends gives, which a calling script
            // can tell from any of the program's own.
            EXPECT_EQ(static_cast<DWORD>(run.exitCode), STATUS_CONTROL_C_EXIT) << event;
            EXPECT_EQ(run.out.rfind(std::to_string(rewritten) + " rewritten, ", 0), 0u) << run.out;
            EXPECT_EQ(run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 14)),
                      ", interrupted\n")
                << run.out;
            break;
        }
        EXPECT_TRUE(landedMidway) << "no " << event << " landed in the middle of a run:" << tried;
    }
}

}  // namespace
