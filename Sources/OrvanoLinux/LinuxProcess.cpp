/*
 * Runs a program with posix_spawn and collects its standard output through a pipe. The parent
 * watches a pidfd for the child's exit and the pipe for output in one poll loop until the child
 * ends or the deadline passes; at the deadline the child is killed through the pidfd and reaped.
 * `runChild` records how the run ended in a ChildRun, and `LinuxEnv::runProgram` maps that to a
 * result or an error.
 */
#include "OrvanoLinux/LinuxProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>

#include "OrvanoLinux/LinuxEnv.hpp"

// The child inherits the caller's environment unchanged.
extern char** environ;

namespace orvano {

namespace {

// Owns a descriptor and closes it when destroyed or replaced.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }

  private:
    int fd_;
};

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Reads what the pipe holds now into `output`. False once it reached the end
// (or failed); true while the writer may still write more.
bool drainPipe(int fd, std::string& output) {
    char buffer[16384];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        return false;
    }
}

// Retries only on EINTR; any other failure returns -1 with errno set.
pid_t reap(pid_t pid, int& status) {
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Spawn attributes that give the child the default signal state, whatever the
// caller has blocked or ignored (the daemon blocks its termination signals).
struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    bool ok = false;
    SpawnAttributes() {
        if (posix_spawnattr_init(&attributes) != 0) {
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ok = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// The child's stdin reads /dev/null, its stdout is the pipe's write end, and its stderr writes to
// /dev/null.
struct FileActions {
    posix_spawn_file_actions_t actions{};
    bool ok = false;
    explicit FileActions(int outputFd) {
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return;
        }
        ok = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
                 0 &&
             posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO) == 0 &&
             posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) ==
                 0;
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

ChildRun runChild(const std::string& path, const std::vector<std::string>& arguments,
                  std::optional<double> timeoutSeconds) {
    ChildRun run;
    int pipeFds[2];
    // Both ends are close-on-exec; the child keeps only the copy made on its stdout, so its exit
    // can end the pipe.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = errno;
        return run;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    std::vector<char*> argv;
    // Two extra slots: one for `path` as argv[0] and one for the terminating null.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    FileActions actions(writeEnd.get());
    if (!attributes.ok || !actions.ok) {
        run.error = ENOMEM;  // the only way these set-up calls fail
        return run;
    }
    pid_t pid = -1;
    // posix_spawn reports a failed exec (no such file, not executable) as its
    // own result.
    if (int error = posix_spawn(&pid, path.c_str(), &actions.actions, &attributes.attributes,
                                argv.data(), environ);
        error != 0) {
        run.error = error;
        return run;
    }
    // If the parent kept its write end open, the read side would never reach end of file.
    writeEnd.reset();  // only the child writes; end of file comes when it is done

    int status = 0;
    Fd pidFd(pidfd_open(pid, 0));
    if (pidFd.get() < 0) {
        // Cannot watch it against a deadline: do not leave it running.
        run.error = errno;
        kill(pid, SIGKILL);
        reap(pid, status);
        return run;
    }
    // Non-blocking, so `drainPipe` stops at EAGAIN instead of waiting for output that may never
    // come.
    int flags = fcntl(readEnd.get(), F_GETFL);
    fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);

    // The deadline is read only when a time-out was given.
    const double deadline = timeoutSeconds ? monotonicSeconds() + *timeoutSeconds : 0.0;
    std::string output;
    bool pipeOpen = true;
    bool exited = false;
    while (!exited) {
        int waitMs = -1;
        if (timeoutSeconds) {
            double left = deadline - monotonicSeconds();
            if (left <= 0) {
                break;
            }
            // Rounds up so poll never wakes before the deadline: 0.0004 s left becomes 1 ms rather
            // than 0, which would spin.
            waitMs = static_cast<int>(std::ceil(left * 1000.0));
        }
        pollfd fds[2] = {{pidFd.get(), POLLIN, 0}, {readEnd.get(), POLLIN, 0}};
        // Once the pipe has ended, only the pidfd is watched.
        int ready = poll(fds, pipeOpen ? 2 : 1, waitMs);
        // A poll failure other than EINTR leaves `exited` false, so it takes the kill-and-reap
        // path below.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // A poll time-out goes back to the deadline check, which then breaks out of the loop.
        if (ready <= 0) {
            continue;
        }
        if (pipeOpen && fds[1].revents != 0) {
            pipeOpen = drainPipe(readEnd.get(), output);
        }
        exited = fds[0].revents != 0;
    }

    if (!exited) {
        // Signalling through the pidfd reaches this child even if its pid number has since been
        // reused.
        pidfd_send_signal(pidFd.get(), SIGKILL, nullptr, 0);
        reap(pid, status);
        run.end = ChildRun::End::timedOut;
        return run;
    }
    // Whatever the child wrote before it ended is in the pipe now; a
    // descendant that kept the pipe open does not hold us up.
    if (pipeOpen) {
        drainPipe(readEnd.get(), output);
    }
    if (reap(pid, status) < 0) {
        run.error = errno;
        return run;
    }
    run.end = ChildRun::End::finished;
    run.result.exitedNormally = WIFEXITED(status);
    // A child ended by a signal reports status 0; `exitedNormally` tells the two cases apart.
    run.result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    run.result.output = std::move(output);
    return run;
}

Result<ChildResult> LinuxEnv::runProgram(const std::string& path,
                                         const std::vector<std::string>& arguments,
                                         std::optional<double> timeoutSeconds) {
    auto run = runChild(path, arguments, timeoutSeconds);
    switch (run.end) {
        case ChildRun::End::finished:
            return std::move(run.result);
        case ChildRun::End::timedOut:
            return Error{path + " timed out", ETIMEDOUT};
        case ChildRun::End::notStarted:
            break;
    }
    // Only notStarted reaches here, and it carries the errno of the step that failed.
    return Error::system("starting " + path, run.error);
}

}  // namespace orvano
