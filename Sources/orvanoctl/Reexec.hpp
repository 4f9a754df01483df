#pragma once

// Getting past a package upgrade. The upgrade replaces /usr/bin/orvanoctl
// while a client (a long watch, or any command in flight) still runs the old
// file; its /proc/PID/exe then reads "/usr/bin/orvanoctl (deleted)" and the
// helper, which admits only the installed client, refuses it. Such a client
// starts the new file at its own path in its place, with the same arguments.
//
// Bounded: the re-executed process carries `reexecMarker` in its environment
// and may not re-execute again until the helper has answered it once (a later
// upgrade), so a client that is refused for another reason never loops.

#include <optional>
#include <string>
#include <string_view>

namespace orvano {

inline constexpr const char* reexecMarker = "ORVANO_CLIENT_REEXECUTED";

// The path an executable was started from when it has since been deleted or
// replaced; `exeLink` is what /proc/self/exe reads. Absent while it is intact.
std::optional<std::string> replacedExecutablePath(std::string_view exeLink);

// Reads and clears the marker: true when this process is a re-execution.
bool takeReexecMarker();

// When this process's own executable has been replaced and a file is now at
// its path, replaces the process with that file (same `argv`, marker set). The
// path comes only from /proc/self/exe, never from arguments or input. Returns
// only when nothing was done or the exec failed.
void reexecIfReplaced(char** argv);

}  // namespace orvano
