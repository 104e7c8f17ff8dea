// The converter's interrupt: the first signal asks the run to stop, with the
// status the shell gives for it; the second ends the process at once.

#include "tools/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(InterruptTest, TheFirstSignalAsksToStopAndTheSecondEndsAtOnce) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            interrupt::Install();
            raise(signal);
            bool asked = interrupt::Requested().load() && interrupt::ExitStatus() == 128 + signal;
            if (!asked) _exit(1);
            raise(signal);
            _exit(2);  // still running after the second
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

}  // namespace
#endif
