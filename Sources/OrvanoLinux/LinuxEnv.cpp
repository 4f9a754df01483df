#include "OrvanoLinux/LinuxEnv.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

#include "OrvanoCore/SMCTransport.hpp"

namespace orvano {

namespace {

double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double LinuxEnv::awakeNow() {
    return secondsOf(CLOCK_MONOTONIC);
}

Date LinuxEnv::now() {
    return Date{secondsOf(CLOCK_REALTIME)};
}

void LinuxEnv::sleepFor(double seconds) {
    if (!(seconds > 0)) {
        return;
    }
    timespec request{};
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

bool LinuxEnv::fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

Status LinuxEnv::removeFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) {
        return Error::system("removing " + path, errno);
    }
    return {};
}

namespace {

// The first `maxBytes` of `path`, or all of it when it is shorter. A procfs
// or sysfs file answers in pieces (a page at a time), so one read() is not
// enough.
Result<std::string> readUpTo(const std::string& path, std::size_t maxBytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Error::system("reading " + path, errno);
    }
    std::string contents;
    std::size_t done = 0;
    while (done < maxBytes) {
        // Grown a page at a time up to the cap, so an unbounded read of a
        // small file costs a small buffer.
        contents.resize(std::min(maxBytes, std::max<std::size_t>(done * 2, done + 4096)));
        ssize_t count = read(fd, contents.data() + done, contents.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            int error = errno;
            close(fd);
            return Error::system("reading " + path, error);
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    close(fd);
    contents.resize(done);
    return contents;
}

}  // namespace

Result<std::string> LinuxEnv::readFile(const std::string& path) {
    return readUpTo(path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> LinuxEnv::readFilePrefix(const std::string& path, std::size_t maxBytes) {
    return readUpTo(path, maxBytes);
}

Status LinuxEnv::writeFile(const std::string& path, std::string_view contents) {
    // O_TRUNC is ignored by sysfs attributes; on a plain file standing in for
    // one (an emulated device tree) it keeps a shorter value from leaving the
    // tail of a longer one behind.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Error::system("writing " + path, errno);
    }
    ssize_t written;
    do {
        written = write(fd, contents.data(), contents.size());
    } while (written < 0 && errno == EINTR);
    int error =
        written < 0 ? errno : (static_cast<std::size_t>(written) == contents.size() ? 0 : EIO);
    if (close(fd) != 0 && error == 0) {
        error = errno;  // sysfs may report the driver's refusal at close
    }
    if (error != 0) {
        return Error::system("writing " + path, error);
    }
    return {};
}

Status LinuxEnv::replaceFile(const std::string& path, std::string_view contents) {
    // Everything happens relative to the folder opened once, so the folder
    // checked is the folder written.
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return Error::system("opening " + folder, errno);
    }
    // A folder of another user's (a symbolic link is followed to the real
    // one): its owner could read the file or swap it.
    struct stat info {};
    if (fstat(folderFd, &info) != 0) {
        int error = errno;
        close(folderFd);
        return Error::system("opening " + folder, error);
    }
    if (info.st_uid != geteuid()) {
        close(folderFd);
        return Error::system("replacing " + path + " in a folder of another user", EPERM);
    }

    // A file is as readable as its folder: a world-readable folder holds
    // files meant for everyone (the machine's settings in /var/lib/orvano),
    // a private one keeps them private. Set at creation, so the renamed file
    // is never briefly wrong.
    const mode_t mode = (info.st_mode & S_IROTH) != 0 ? 0644 : 0600;

    // A fresh name, created exclusively: whatever already sits at a name
    // (a link to another file, another writer's temporary) is never opened.
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + name + ".";
        for (int index = 0; index < 12; ++index) {
            temporary += letters[random() % (sizeof letters - 1)];
        }
        fd = openat(folderFd, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        int error = errno;
        close(folderFd);
        return Error::system("creating a temporary file in " + folder, error);
    }

    int error = 0;
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t written = write(fd, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folderFd, temporary.c_str(), 0);
        close(folderFd);
        return Error::system("replacing " + path, error);
    }
    // The rename itself survives a crash only once the folder is on disk.
    fsync(folderFd);
    close(folderFd);
    return {};
}

Status LinuxEnv::makeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error::system("creating " + prefix, errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Error::system("creating " + path, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return Error::system("creating " + path, ENOTDIR);
    }
    return {};
}

Result<Date> LinuxEnv::modificationTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return Error::system("reading the time of " + path, errno);
    }
    return Date{static_cast<double>(info.st_mtim.tv_sec) +
                static_cast<double>(info.st_mtim.tv_nsec) / 1e9};
}

Result<std::vector<std::string>> LinuxEnv::listDirectory(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (!directory) {
        return Error::system("listing " + path, errno);
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

void LinuxEnv::log(std::string_view line) {
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (echoLog_) {
        // One write per line, so lines from several threads never interleave.
        std::string echoed(line);
        echoed += '\n';
        [[maybe_unused]] auto written = write(STDERR_FILENO, echoed.data(), echoed.size());
    }
}

uid_t LinuxEnv::currentUid() {
    return getuid();
}

std::optional<std::string> LinuxEnv::bootSession() {
    auto contents = readFile("/proc/sys/kernel/random/boot_id");
    if (!contents) {
        return std::nullopt;
    }
    while (!contents->empty() && (contents->back() == '\n' || contents->back() == ' ')) {
        contents->pop_back();
    }
    if (contents->empty()) {
        return std::nullopt;
    }
    return std::move(*contents);
}

std::unique_ptr<SMCTransport> LinuxEnv::openSMC() {
    return nullptr;
}

}  // namespace orvano
