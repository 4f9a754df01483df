#pragma once

// Where the daemon is installed on Linux, in one place.
//
// The packaged install puts the helper at `helperExecutable`, runs it as root
// from the systemd unit `unitFile` (service `serviceName`, enabled for boot),
// and installs the command-line client at `installedClient` and the session
// service at `sessionClient`. The client stands for the application: only the
// two installed programs (run by the console user) or root may talk to the
// helper, and when the client disappears from the disk the helper uninstalls
// itself. `systemctl` is how the helper disables and stops its own service.
// Only the installed helper removes anything, and a packaged install leaves
// its files to the package manager.

#include <string>

namespace orvano {

struct LinuxLayout {
    std::string helperExecutable = "/usr/libexec/orvano/orvano-helper";
    std::string unitFile = "/lib/systemd/system/orvano-helper.service";
    std::string serviceName = "orvano-helper.service";
    std::string installedClient = "/usr/bin/orvanoctl";
    std::string sessionClient = "/usr/bin/orvano-session";
    std::string systemctl = "/usr/bin/systemctl";
    // dpkg's list of the package's files: when it names `helperExecutable`,
    // the files are the package manager's to remove, not the helper's.
    std::string packageFileList = "/var/lib/dpkg/info/orvano.list";
};

}  // namespace orvano
