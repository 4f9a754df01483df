#pragma once

#include "OrvanoCore/Env.hpp"

namespace orvano {

// The real Env on Linux: CLOCK_MONOTONIC for awake time (it stops in
// suspend), POSIX files, posix_spawn with a pidfd for children, syslog,
// SO_PEERCRED plus /proc/PID/exe for peers, sd-login for the console user,
// systemd-logind inhibitors for idle sleep. Linux has no SMC user client.
class LinuxEnv final : public Env {
  public:
    LinuxEnv() = default;
    // `echoLog`: each log line also goes to standard error, so a person who
    // runs the program in a terminal sees what the journal gets.
    explicit LinuxEnv(bool echoLog) : echoLog_(echoLog) {}

    double awakeNow() override;
    Date now() override;
    void sleepFor(double seconds) override;

    bool fileExists(const std::string& path) override;
    Status removeFile(const std::string& path) override;
    Result<std::string> readFile(const std::string& path) override;
    Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) override;
    Status writeFile(const std::string& path, std::string_view contents) override;
    Status replaceFile(const std::string& path, std::string_view contents) override;
    Status replaceFileInOwnFolder(const std::string& path, std::string_view contents) override;
    Status replaceFileReadableBy(const std::string& path, std::string_view contents,
                                 std::optional<uid_t> reader) override;
    Status makeDirectories(const std::string& path, FolderAccess access) override;
    Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    Result<Date> modificationTime(const std::string& path) override;

    Result<ChildResult> runProgram(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::optional<double> timeoutSeconds) override;

    void log(std::string_view line) override;

    uid_t currentUid() override;
    std::optional<uid_t> consoleUser() override;
    Result<PeerIdentity> peerIdentity(int socketFd) override;

    std::optional<std::string> bootSession() override;

    std::unique_ptr<SMCTransport> openSMC() override;
    Result<std::unique_ptr<HeldLock>> preventIdleSleep(const std::string& why) override;

  private:
    const bool echoLog_ = false;
};

}  // namespace orvano
