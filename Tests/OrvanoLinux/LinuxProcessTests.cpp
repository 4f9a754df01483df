/*
 * Tests for running child programs. Each test writes small shell scripts into its own temporary
 * folder with script(), then runs them through runChild or LinuxEnv::runProgram. The checks cover
 * captured output, exit status, arguments passed without a shell, programs that cannot start, the
 * deadline kill, and the signal state the child inherits. noChildLeft confirms afterwards that
 * every child was reaped.
 */
#include "OrvanoLinux/LinuxProcess.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {
namespace {

// Small shell scripts in a fresh folder, run directly by the runner.
class LinuxProcessTest : public ::testing::Test {
  protected:
    LinuxProcessTest() {
        // mkdtemp rewrites the X's inside this local array and returns a pointer into it, so the
        // name is copied into folder before the array goes out of scope.
        char pattern[] = "/tmp/orvano-process-XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~LinuxProcessTest() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // The shebang line makes exec run the file with /bin/sh. The temporary stream is closed and
    // flushed by the end of its statement, before chmod 0755 makes the file executable.
    std::string script(const std::string& name, const std::string& body) {
        std::string path = folder + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    // With WNOHANG, waitpid(-1) fails with ECHILD only when the process has no children at all,
    // neither running nor zombie. A pending zombie would be reaped here and the call would return
    // its pid, so the result is false.
    static bool noChildLeft() {
        int status;
        return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
    }

    std::string folder;
};

TEST_F(LinuxProcessTest, ReturnsOutputAndExitStatus) {
    auto run = runChild(script("ok", "echo hello; exit 0"), {}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_TRUE(run.result.exitedNormally);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.output, "hello\n");

    // A non-zero exit with partial output still counts as finished, and the exit code comes back
    // as exitStatus, here 3.
    run = runChild(script("fail", "echo partial; exit 3"), {}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.exitStatus, 3);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(LinuxProcessTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    auto path = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    // The script prints each argument it receives in brackets. "a b" stays one word, "$HOME; echo
    // x" is not expanded, and the empty argument still shows as [], so no shell parsed the list.
    auto run = runChild(path, {"-g", "a b", "$HOME; echo x", ""}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, "[-g][a b][$HOME; echo x][]");
}

TEST_F(LinuxProcessTest, MissingProgramDoesNotStartAndSaysWhy) {
    EXPECT_EQ(runChild(folder + "/absent", {}, 3.0).end, ChildRun::End::notStarted);
    // A bare name that is not found relative to the working directory also fails to start, so no
    // PATH search is done.
    EXPECT_EQ(runChild("relative-name-no-path-search", {}, 3.0).end, ChildRun::End::notStarted);
    EXPECT_TRUE(noChildLeft());

    std::string notExecutable = folder + "/data";
    // The file has no execute bit (it is not passed to script()), so starting it gives EACCES
    // rather than ENOENT.
    std::ofstream(notExecutable) << "not a program\n";
    struct Case {
        std::string path;
        std::string description;
        int code;
    };
    const Case cases[] = {
        {folder + "/absent", "starting " + folder + "/absent: No such file or directory", ENOENT},
        {notExecutable, "starting " + notExecutable + ": Permission denied", EACCES},
    };
    LinuxEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = env.runProgram(c.path, {}, 3.0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description, c.description);
        EXPECT_EQ(result.error().code, c.code);
    }
}

TEST_F(LinuxProcessTest, HangingChildIsKilledAtTheDeadline) {
    auto started = std::chrono::steady_clock::now();
    // exec makes sleep replace the shell, so the process killed at the 0.3 s deadline is the one
    // that would otherwise run for 30 s.
    auto run = runChild(script("hang", "exec sleep 30"), {}, 0.3);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.end, ChildRun::End::timedOut);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(noChildLeft());  // killed and reaped, no zombie
    LinuxEnv env;
    auto result = env.runProgram(folder + "/hang", {}, 0.3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, folder + "/hang timed out");
    EXPECT_EQ(result.error().code, ETIMEDOUT);
}

TEST_F(LinuxProcessTest, NonUTF8OutputIsReturnedAsBytes) {
    auto run = runChild(script("bytes", "printf '\\377\\376'"), {}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, "\xFF\xFE");
}

TEST_F(LinuxProcessTest, LargeOutputOnEitherStreamIsNotMistakenForAHang) {
    // A million bytes is more than a pipe holds. If the runner did not keep reading while it
    // waits, the child would block on its write and hit the deadline.
    auto run = runChild(script("lots", "head -c 1000000 /dev/zero | tr '\\0' a"), {}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, std::string(1000000, 'a'));

    // The million bytes go to stderr and are not part of output; only stdout's "done\n" is
    // returned.
    run = runChild(script("noisy", "head -c 1000000 /dev/zero >&2; echo done"), {}, 3.0);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, "done\n");
}

TEST_F(LinuxProcessTest, DescendantHoldingThePipeDoesNotHoldUpTheResult) {
    auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe and keeps it open for 2 s. The result has to
    // arrive when the shell exits, well inside the 1.5 s bound.
    auto run = runChild(script("detach", "echo first; sleep 2 & exit 0"), {}, 10.0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, "first\n");
}

TEST_F(LinuxProcessTest, ChildGetsDefaultSignalMaskAndDispositions) {
    // The daemon blocks its termination signals and ignores SIGPIPE; the
    // child must not inherit either.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // A blocked mask and ignored dispositions survive fork and exec. The child dies from its own
    // kill only if the runner resets both.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    auto oldInt = signal(SIGINT, SIG_IGN);

    auto blocked = runChild(script("term", "kill -TERM $$; echo survived"), {}, 3.0);
    auto ignored = runChild(script("int", "kill -INT $$; echo survived"), {}, 3.0);

    // Restored at once so the blocked SIGTERM and ignored SIGINT do not leak into later tests.
    signal(SIGINT, oldInt);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    ASSERT_EQ(blocked.end, ChildRun::End::finished);
    // The shell killed itself before echo ran, so it ended by the signal and printed nothing.
    EXPECT_FALSE(blocked.result.exitedNormally);
    EXPECT_EQ(blocked.result.output, "");
    ASSERT_EQ(ignored.end, ChildRun::End::finished);
    EXPECT_FALSE(ignored.result.exitedNormally);
}

TEST_F(LinuxProcessTest, WithoutATimeOutItWaitsForTheEnd) {
    // std::nullopt sets no deadline, so the run lasts until the script ends.
    auto run = runChild(script("slow", "sleep 0.2; echo late"), {}, std::nullopt);
    ASSERT_EQ(run.end, ChildRun::End::finished);
    EXPECT_EQ(run.result.output, "late\n");
}

}  // namespace
}  // namespace orvano
