/*
 * Detects that the running executable was deleted and re-executes the file now at its path. A
 * marker in the environment tells the new process it is a re-execution.
 */
#include "orvanoctl/Reexec.hpp"

#include <unistd.h>

#include <cstdlib>

namespace orvano {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

}  // namespace

std::optional<std::string> replacedExecutablePath(std::string_view exeLink) {
    // For example, "/usr/bin/orvanoctl (deleted)" gives "/usr/bin/orvanoctl", while a relative
    // link or the bare suffix gives absent.
    if (exeLink.size() <= deletedSuffix.size() || exeLink.front() != '/' ||
        exeLink.substr(exeLink.size() - deletedSuffix.size()) != deletedSuffix) {
        return std::nullopt;
    }
    return std::string(exeLink.substr(0, exeLink.size() - deletedSuffix.size()));
}

bool takeReexecMarker() {
    bool present = std::getenv(reexecMarker) != nullptr;
    unsetenv(reexecMarker);
    return present;
}

void reexecIfReplaced(char** argv) {
    std::string link(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", link.data(), link.size());
    // readlink does not terminate the text, and a length that fills the buffer may be truncated,
    // so nothing is done.
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) {
        return;
    }
    link.resize(static_cast<std::size_t>(length));
    auto path = replacedExecutablePath(link);
    if (!path || access(path->c_str(), X_OK) != 0) {
        return;  // intact, or removed rather than replaced
    }
    setenv(reexecMarker, "1", 1);
    execv(path->c_str(), argv);
    unsetenv(reexecMarker);  // still here: the exec failed
}

}  // namespace orvano
