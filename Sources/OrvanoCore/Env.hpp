#pragma once

// The one seam between Orvano and the operating system.
//
// Every platform call the helper makes (clocks, sleeping, files, child
// processes, the system log, peer identity, the console user, the boot session,
// the SMC user client, idle-sleep inhibitors) goes through an Env. LinuxEnv is
// the real one; tests use FakeEnv (Tests/Support), which records calls, runs on
// a hand-driven clock and can be told to fail. Event sources (the main loop,
// signals, sleep and power notifications) live behind the daemon's own
// interfaces, not here, because they are not call-and-return.
//
// Errors: a call that can fail for a reason answers with a Result<T> (a value
// or an Error) or, when there is no value, a Status. The Error keeps the cause:
// `code` is the errno (0 when the failure is not a system error) and
// `description` says what was being done and why it failed, ready for a log
// line ("writing /sys/class/power_supply/BAT0/charge_behaviour: Invalid
// argument"). Answers that are a normal absence rather than a failure (nobody
// at the console, no boot identifier, no SMC) stay optional or nullptr.
// Nothing throws.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Result.hpp"

namespace orvano {

class SMCTransport;  // OrvanoCore/SMC.hpp

// Who is on the other end of a Unix-domain connection.
struct PeerIdentity {
    uid_t uid = 0;
    pid_t pid = 0;
    // The peer's executable, read while the process was pinned by a pidfd and
    // confirmed alive afterwards; absent when it could not be read safely or
    // the file has been deleted.
    std::optional<std::string> executable;
};

// How a child process ended.
struct ChildResult {
    int exitStatus = 0;  // valid when exited normally
    bool exitedNormally = false;
    std::string output;  // everything it wrote to standard output
};

// Who may read a folder made for stored files: its owner alone (a person's
// choices, the helper's record), or everyone (the machine's settings, which
// every user's client shows).
enum class FolderAccess { ownerOnly, readableByAll };

// A held lock (a systemd-logind inhibitor); released when destroyed.
class HeldLock {
  public:
    virtual ~HeldLock() = default;
};

class Env {
  public:
    virtual ~Env() = default;

    // ---- Clocks -----------------------------------------------------------
    // Seconds of a monotonic clock that stops while the machine sleeps; every
    // time-out and cooldown of the helper is measured on it.
    virtual double awakeNow() = 0;
    // Wall-clock time.
    virtual Date now() = 0;
    // Blocks the calling thread.
    virtual void sleepFor(double seconds) = 0;

    // ---- Files ------------------------------------------------------------
    virtual bool fileExists(const std::string& path) = 0;
    virtual Status removeFile(const std::string& path) = 0;
    // The whole file.
    virtual Result<std::string> readFile(const std::string& path) = 0;
    // At most the first `maxBytes` of the file: what another user's process
    // offers (/proc/PID/cmdline can be megabytes) is never read whole.
    virtual Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) = 0;
    // Writes `contents` to an existing file (a sysfs attribute) in one write.
    // A value the driver refuses fails with the driver's errno (EINVAL).
    virtual Status writeFile(const std::string& path, std::string_view contents) = 0;
    // Replaces the file at `path` with `contents` as one step: written to a
    // new file of a fresh name beside it (created exclusively), flushed to
    // the disk, then renamed over it. A crash or a failure leaves the old file
    // whole. The file is readable by everyone when its folder is (0644), else
    // by its owner only (0600). A folder that belongs to another user is
    // refused with EPERM.
    virtual Status replaceFile(const std::string& path, std::string_view contents) = 0;
    // replaceFile for a folder only this process's user decided on (where
    // root writes for others to read): every component of the folder is
    // opened without following a symbolic link, and the folder must belong
    // to this process's user and be writable by no one else. A link on the
    // way fails with ELOOP or ENOTDIR, a folder of another user or one its
    // group or others may write with EPERM; nothing is written then.
    virtual Status replaceFileInOwnFolder(const std::string& path, std::string_view contents) = 0;
    // replaceFile for a file that is not everyone's: its owner's alone from
    // its creation (0600) whatever its folder, and readable by `reader` too
    // when given (a POSIX access ACL, set before the file takes its name). A
    // file system without ACLs fails with EOPNOTSUPP and writes nothing.
    virtual Status replaceFileReadableBy(const std::string& path, std::string_view contents,
                                         std::optional<uid_t> reader) = 0;
    // Creates the folder and any missing parents, each new one private
    // (0700) or readable by all (0755, as the umask allows); succeeds when it
    // exists afterwards. A folder that exists keeps its mode.
    virtual Status makeDirectories(const std::string& path, FolderAccess access) = 0;
    // Names in a directory (without "." and ".."), sorted.
    virtual Result<std::vector<std::string>> listDirectory(const std::string& path) = 0;
    // When the file's contents last changed (its mtime), wall-clock time.
    virtual Result<Date> modificationTime(const std::string& path) = 0;

    // ---- Child processes --------------------------------------------------
    // Runs the program at `path` directly (no shell) with `arguments`, standard
    // input and error on /dev/null, and waits at most `timeoutSeconds` (or
    // until it ends when absent). A child still running at the deadline is
    // killed and the answer is the Error "<path> timed out" (code ETIMEDOUT);
    // one that cannot be started is an Error naming the path and the cause.
    virtual Result<ChildResult> runProgram(const std::string& path,
                                           const std::vector<std::string>& arguments,
                                           std::optional<double> timeoutSeconds) = 0;

    // ---- System log -------------------------------------------------------
    // One diagnostic line; the caller includes the "Orvano helper: " prefix.
    virtual void log(std::string_view line) = 0;

    // ---- Identity ---------------------------------------------------------
    virtual uid_t currentUid() = 0;
    // The user of the active session on seat0; absent when nobody is at the
    // console.
    virtual std::optional<uid_t> consoleUser() = 0;
    // The peer of a connected Unix-domain socket.
    virtual Result<PeerIdentity> peerIdentity(int socketFd) = 0;

    // ---- Boot session -----------------------------------------------------
    // An identifier of the current boot; absent when unknown.
    virtual std::optional<std::string> bootSession() = 0;

    // ---- Hardware ---------------------------------------------------------
    // A connection to the SMC user client, or nullptr when the machine has none
    // (always on Linux).
    virtual std::unique_ptr<SMCTransport> openSMC() = 0;
    // Blocks idle sleep while the returned lock lives; an Error when that is
    // not possible (no system bus, no logind: the description carries the
    // bus's own error text). `why` is shown to the user by the system.
    virtual Result<std::unique_ptr<HeldLock>> preventIdleSleep(const std::string& why) = 0;
};

}  // namespace orvano
