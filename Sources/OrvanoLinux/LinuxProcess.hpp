#pragma once

// The bounded child runner behind LinuxEnv::runProgram, exposed so that its
// ways of ending can be told apart and tested.

#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/Env.hpp"

namespace orvano {

struct ChildRun {
    enum class End { finished, notStarted, timedOut };
    End end = End::notStarted;
    int error = 0;       // errno of the step that failed, when notStarted
    ChildResult result;  // meaningful when finished
};

// Runs the program at `path` directly (no shell, no PATH search) with
// `arguments`, standard input and error on /dev/null and a signal mask and
// dispositions reset to the defaults. Standard output is read while the child
// runs, so a child that prints more than a pipe holds is not held up. At the
// deadline the child is killed and reaped. Without a time-out it waits until
// the child ends.
ChildRun runChild(const std::string& path, const std::vector<std::string>& arguments,
                  std::optional<double> timeoutSeconds);

}  // namespace orvano
