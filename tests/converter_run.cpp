#include "converter_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "test_tree.h"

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
