/*
 * Runs the built question-convert to its end as a child process, its standard output and error
 * each going to a scratch file, and returns the contents of both with the exit code. Since files
 * take the output, not pipes, nothing has to be read while the child runs, however much it prints.
 * On Windows the process is started directly from a quoted command line; elsewhere a shell does
 * the quoting and redirecting. Either way the code is -1 where no exit status was obtained.
 * ReadBackJson passes output given to it through a Python script and splits what that prints into
 * lines.
 */
#include "converter_run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "test_tree.h"

#ifdef _WIN32

namespace {

// The built question-convert.exe, beside the tests' own folder.
std::wstring QuestionConvertPath() {
    wchar_t self[MAX_PATH];
    fs::path tests(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH)));
    return (tests.parent_path().parent_path() / L"tools" / L"question-convert.exe").wstring();
}

// The handle is made inheritable, as CreateProcessW hands a child only handles so marked, even
// when told to inherit.
HANDLE InheritedFile(const fs::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                       nullptr);
}

}  // namespace

// Arguments quoted as Windows splits a command line; none here holds a
// quote. Backslashes ending one ("C:\") are doubled, or they would escape the quote.
CommandRun QuestionConvert(const std::vector<std::string>& args, const std::string& prefix) {
    if (!prefix.empty()) return {-1, "", "no prefix runs a Windows program"};
    TempFolder scratch;
    std::wstring line = L"\"" + QuestionConvertPath() + L"\"";
    for (const std::string& arg : args) {
        std::wstring wide = Widened(arg);
        size_t ending = wide.size() - std::min(wide.size(), wide.find_last_not_of(L'\\') + 1);
        wide.append(ending, L'\\');
        line += L" \"" + wide + L"\"";
    }
    HANDLE out = InheritedFile(scratch.path() / "out");
    HANDLE err = InheritedFile(scratch.path() / "err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process);
    // The child has its own copies by now; these are closed before the early return, so a failed
    // start leaks neither.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) return {-1, "", "question-convert.exe could not be started"};
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 300000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        TerminateProcess(process.hProcess, 1);
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {static_cast<int>(code), ReadBytes(scratch.path() / "out"),
            ReadBytes(scratch.path() / "err")};
}

#else

// The prefix goes in unquoted, so the shell splits it into words; arguments stand in single quotes
// and must hold none themselves.
CommandRun QuestionConvert(const std::vector<std::string>& args, const std::string& prefix) {
    TempFolder scratch;
    std::string command = prefix + " '" QUESTION_CONVERT_PATH "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + (scratch.path() / "out").string() + "' 2>'" +
               (scratch.path() / "err").string() + "'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(scratch.path() / "out"),
            ReadBytes(scratch.path() / "err")};
}

#endif

std::vector<std::string> ReadBackJson(const std::string& out) {
    TempFolder scratch;
    WriteBytes(scratch.path() / "out", out);
    int status = HostShell(
        "'" PYTHON3_PATH "' '" JSON_LINES_SCRIPT "' " + HostPath(scratch.path() / "out") + " >" +
        HostPath(scratch.path() / "read") + " 2>" + HostPath(scratch.path() / "why"));
    // EXPECT, as ASSERT cannot be used in a function that returns a value; after a failure the
    // lines that were read are still returned.
    EXPECT_EQ(status, 0) << ReadBytes(scratch.path() / "why");
    std::string read = ReadBytes(scratch.path() / "read");
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text ended by a newline counts: "a\n\nb" gives "a" and "", and the "b" is dropped.
    for (size_t end; (end = read.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(read.substr(start, end - start));
    }
    return lines;
}
