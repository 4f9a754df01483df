#pragma once

// An Env that touches nothing: a hand-driven clock, files in memory, scripted
// child processes, and a record of every log line, sleep and write. Each part
// can be told to fail.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/SMCTransport.hpp"

namespace orvano {

class FakeEnv : public Env {
  public:
    // Clocks: sleeping advances both clocks and is recorded, so code that
    // pauses or polls runs instantly.
    double awake = 1000.0;
    Date wallClock{1'700'000'000.0};
    std::vector<double> sleeps;

    // Files by absolute path. Directories exist implicitly when a file lies
    // below them, or explicitly in `directories`.
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    std::set<std::string> readableFolders;  // made by makeDirectories(readableByAll)
    // Modification times: stamped with the wall clock by writeFile and
    // replaceFile, or set by a test. A file without one answers ENOENT.
    std::map<std::string, Date> modified;
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> writes;  // path, contents
    // errno to answer a write (or makeDirectories) of that path with, as the
    // kernel would (EINVAL for a value a driver refuses, ENOSPC, EACCES); 0 or
    // missing means success.
    std::map<std::string, int> writeErrors;
    // Called after each successful write (a simulated driver can react here).
    std::function<void(const std::string& path, std::string_view contents)> onWrite;

    // Child processes: the handler sees path and arguments and answers as
    // runProgram does (an Error "<path> timed out" for a hang). Without a
    // handler every program is missing (ENOENT).
    struct Run {
        std::string path;
        std::vector<std::string> arguments;
        std::optional<double> timeoutSeconds;
    };
    std::vector<Run> runs;
    std::function<Result<ChildResult>(const Run&)> runHandler;

    std::vector<std::string> logLines;

    uid_t uid = 0;
    std::optional<uid_t> console;
    std::map<int, PeerIdentity> peers;
    std::optional<std::string> boot;

    // Returns the transport a test prepared, once; nullptr means no SMC.
    std::function<std::unique_ptr<SMCTransport>()> smcOpener;
    int smcOpens = 0;

    // False: preventIdleSleep fails as it does on a bus without logind.
    bool idleInhibitorAvailable = true;
    int idleLocksTaken = 0;
    std::shared_ptr<int> idleLocksHeld = std::make_shared<int>(0);

    double awakeNow() override { return awake; }
    Date now() override { return wallClock; }
    void sleepFor(double seconds) override {
        sleeps.push_back(seconds);
        awake += seconds;
        wallClock = wallClock + seconds;
    }

    bool fileExists(const std::string& path) override {
        return files.count(path) > 0 || isDirectory(path);
    }
    Status removeFile(const std::string& path) override {
        removed.push_back(path);
        if (files.erase(path) == 0) {
            return Error::system("removing " + path, ENOENT);
        }
        return {};
    }
    Result<std::string> readFile(const std::string& path) override {
        auto found = files.find(path);
        if (found == files.end()) {
            return Error::system("reading " + path, isDirectory(path) ? EISDIR : ENOENT);
        }
        return found->second;
    }
    // Counts what is asked and what is answered, so a test can hold a reader
    // to a budget.
    std::size_t prefixReads = 0;
    std::size_t prefixBytes = 0;
    Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) override {
        ++prefixReads;
        auto whole = readFile(path);
        if (!whole) {
            return whole.error();
        }
        whole->resize(std::min(whole->size(), maxBytes));
        prefixBytes += whole->size();
        return whole;
    }
    Status writeFile(const std::string& path, std::string_view contents) override {
        writes.emplace_back(path, std::string(contents));
        if (int error = writeError(path)) {
            return Error::system("writing " + path, error);
        }
        if (!files.count(path)) {
            // writeFile never creates files
            return Error::system("writing " + path, ENOENT);
        }
        files[path] = std::string(contents);
        modified[path] = wallClock;
        if (onWrite) {
            onWrite(path, contents);
        }
        return {};
    }
    // Atomic: a failure (from `writeErrors`) leaves the old contents as they
    // were. Creates the file; its folder must exist.
    // The fake has no owners and no links: a plain replaceFile.
    Status replaceFileInOwnFolder(const std::string& path, std::string_view contents) override {
        return replaceFile(path, contents);
    }
    // Who may read each file written by replaceFileReadableBy: absent for
    // its owner alone.
    std::map<std::string, std::optional<uid_t>> readers;
    Status replaceFileReadableBy(const std::string& path, std::string_view contents,
                                 std::optional<uid_t> reader) override {
        auto written = replaceFile(path, contents);
        if (written) {
            readers[path] = reader;
        }
        return written;
    }
    Status replaceFile(const std::string& path, std::string_view contents) override {
        writes.emplace_back(path, std::string(contents));
        if (int error = writeError(path)) {
            return Error::system("replacing " + path, error);
        }
        if (!isDirectory(path.substr(0, path.rfind('/')))) {
            return Error::system("replacing " + path, ENOENT);
        }
        files[path] = std::string(contents);
        modified[path] = wallClock;
        return {};
    }
    // Fails for a path in `writeErrors`; a folder made readable by all is
    // also in `readableFolders`.
    Status makeDirectories(const std::string& path, FolderAccess access) override {
        if (int error = writeError(path)) {
            return Error::system("creating " + path, error);
        }
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            directories.insert(path.substr(0, slash));
        }
        directories.insert(path);
        if (access == FolderAccess::readableByAll) {
            readableFolders.insert(path);
        }
        return {};
    }
    Result<Date> modificationTime(const std::string& path) override {
        auto found = modified.find(path);
        if (found == modified.end() || !files.count(path)) {
            return Error::system("reading the time of " + path, ENOENT);
        }
        return found->second;
    }
    Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        if (!isDirectory(path)) {
            return Error::system("listing " + path, files.count(path) ? ENOTDIR : ENOENT);
        }
        std::string prefix = path.back() == '/' ? path : path + "/";
        std::set<std::string> names;
        auto collect = [&](const std::string& entry) {
            if (entry.compare(0, prefix.size(), prefix) == 0 && entry.size() > prefix.size()) {
                names.insert(
                    entry.substr(prefix.size(), entry.find('/', prefix.size()) - prefix.size()));
            }
        };
        for (const auto& [file, contents] : files) {
            collect(file);
        }
        for (const auto& directory : directories) {
            collect(directory);
        }
        return std::vector<std::string>(names.begin(), names.end());
    }

    Result<ChildResult> runProgram(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::optional<double> timeoutSeconds) override {
        runs.push_back(Run{path, arguments, timeoutSeconds});
        if (!runHandler) {
            return Error::system("starting " + path, ENOENT);
        }
        return runHandler(runs.back());
    }

    void log(std::string_view line) override { logLines.emplace_back(line); }

    uid_t currentUid() override { return uid; }
    std::optional<uid_t> consoleUser() override { return console; }
    Result<PeerIdentity> peerIdentity(int socketFd) override {
        auto found = peers.find(socketFd);
        if (found == peers.end()) {
            return Error::system("reading the peer's credentials", ENOTCONN);
        }
        return found->second;
    }

    std::optional<std::string> bootSession() override { return boot; }

    std::unique_ptr<SMCTransport> openSMC() override {
        ++smcOpens;
        return smcOpener ? smcOpener() : nullptr;
    }

    static inline const std::string noLogind =
        "asking logind to hold off idle sleep: org.freedesktop.DBus.Error.ServiceUnknown: The "
        "name org.freedesktop.login1 was not provided by any .service files";

    Result<std::unique_ptr<HeldLock>> preventIdleSleep(const std::string&) override {
        if (!idleInhibitorAvailable) {
            return Error{noLogind, EHOSTUNREACH};
        }
        ++idleLocksTaken;
        return std::unique_ptr<HeldLock>(std::make_unique<CountedLock>(idleLocksHeld));
    }

  private:
    class CountedLock : public HeldLock {
      public:
        explicit CountedLock(std::shared_ptr<int> held) : held_(std::move(held)) { ++*held_; }
        ~CountedLock() override { --*held_; }

      private:
        std::shared_ptr<int> held_;
    };

    int writeError(const std::string& path) const {
        auto found = writeErrors.find(path);
        return found == writeErrors.end() ? 0 : found->second;
    }

    bool isDirectory(const std::string& path) const {
        if (directories.count(path)) {
            return true;
        }
        std::string prefix = path.back() == '/' ? path : path + "/";
        auto found = files.lower_bound(prefix);
        return found != files.end() && found->first.compare(0, prefix.size(), prefix) == 0;
    }
};

}  // namespace orvano
