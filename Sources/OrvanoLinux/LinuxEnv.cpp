#include "OrvanoLinux/LinuxEnv.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <tuple>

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

namespace {

// The folder and the name of `path`.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {std::move(folder), std::move(name)};
}

// Opens an absolute folder one component at a time, each with O_NOFOLLOW: a
// symbolic link anywhere on the way fails with ELOOP (or ENOTDIR), so the
// folder opened is the one the path names on the disk, not where a link
// points. "." and ".." are refused: the path is meant to be plain.
Result<int> openFolderWithoutLinks(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        return Error::system("opening " + folder + " (not an absolute path)", EINVAL);
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Error::system("opening /", errno);
    }
    std::size_t position = 1;
    while (position < folder.size()) {
        std::size_t slash = folder.find('/', position);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        const std::string piece = folder.substr(position, slash - position);
        position = slash + 1;
        if (piece.empty()) {
            continue;
        }
        if (piece == "." || piece == "..") {
            close(fd);
            return Error::system("opening " + folder + " (\".\" or \"..\" in it)", EINVAL);
        }
        int next = openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(fd);
        if (next < 0) {
            return Error::system("opening " + folder + " without following links", error);
        }
        fd = next;
    }
    return fd;
}

// Writes `contents` to a fresh file in the open folder and renames it to
// `name`; closes `folderFd`. `prepare`, when given, runs on the new file
// before it is written (an errno when it fails).
Status replaceInFolder(int folderFd, const std::string& folder, const std::string& name,
                       const std::string& path, std::string_view contents, mode_t mode,
                       const std::function<int(int fd)>& prepare = {}) {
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

    int error = prepare ? prepare(fd) : 0;
    std::size_t done = 0;
    while (error == 0 && done < contents.size()) {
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
    // rename() replaces whatever is at the name, a symbolic link included,
    // and never follows it.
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

// A file is as readable as its folder: a world-readable folder holds files
// meant for everyone (the machine's settings in /var/lib/orvano), a private
// one keeps them private. Set at creation, so the renamed file is never
// briefly wrong.
mode_t fileModeIn(const struct stat& folder) {
    return (folder.st_mode & S_IROTH) != 0 ? 0644 : 0600;
}

}  // namespace

namespace {

// The status of the open folder `folderFd`, which must be this process's
// user's own: another user could read the file or swap it. The folder is
// closed when it is refused.
Result<struct stat> ownFolderStatus(int folderFd, const std::string& folder,
                                    const std::string& path) {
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
    return info;
}

// The folder, opened once so that the folder checked is the folder written
// (a symbolic link is followed to the real one), with its status.
Result<std::pair<int, struct stat>> openOwnFolder(const std::string& folder,
                                                  const std::string& path) {
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return Error::system("opening " + folder, errno);
    }
    auto status = ownFolderStatus(folderFd, folder, path);
    if (!status) {
        return status.error();
    }
    return std::pair{folderFd, *status};
}

}  // namespace

Status LinuxEnv::replaceFile(const std::string& path, std::string_view contents) {
    auto [folder, name] = splitPath(path);
    auto opened = openOwnFolder(folder, path);
    if (!opened) {
        return opened.error();
    }
    auto [folderFd, info] = *opened;
    return replaceInFolder(folderFd, folder, name, path, contents, fileModeIn(info));
}

namespace {

// A POSIX access ACL in the kernel's extended-attribute form (little-endian):
// the owner reads and writes, `reader` reads, no one else has anything.
std::string readerAcl(uid_t reader) {
    std::string acl;
    auto put16 = [&](std::uint16_t value) {
        acl += static_cast<char>(value & 0xff);
        acl += static_cast<char>(value >> 8);
    };
    auto put32 = [&](std::uint32_t value) {
        put16(static_cast<std::uint16_t>(value & 0xffff));
        put16(static_cast<std::uint16_t>(value >> 16));
    };
    constexpr std::uint16_t userObject = 0x01, user = 0x02, groupObject = 0x04, mask = 0x10,
                            other = 0x20;
    constexpr std::uint16_t read = 4, write = 2;
    constexpr std::uint32_t noId = 0xffffffff;
    put32(2);  // the format's version
    // In the order the kernel wants: by tag, then by id.
    for (auto [tag, permissions, id] :
         {std::tuple{userObject, std::uint16_t(read | write), noId},
          std::tuple{user, read, static_cast<std::uint32_t>(reader)},
          std::tuple{groupObject, std::uint16_t(0), noId}, std::tuple{mask, read, noId},
          std::tuple{other, std::uint16_t(0), noId}}) {
        put16(tag);
        put16(permissions);
        put32(id);
    }
    return acl;
}

}  // namespace

Status LinuxEnv::replaceFileReadableBy(const std::string& path, std::string_view contents,
                                       std::optional<uid_t> reader) {
    auto [folder, name] = splitPath(path);
    auto opened = openOwnFolder(folder, path);
    if (!opened) {
        return opened.error();
    }
    const int folderFd = opened->first;
    std::function<int(int)> grant;
    if (reader) {
        grant = [acl = readerAcl(*reader)](int fd) {
            return fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 ? 0
                                                                                            : errno;
        };
    }
    return replaceInFolder(folderFd, folder, name, path, contents, 0600, grant);
}

Status LinuxEnv::replaceFileInOwnFolder(const std::string& path, std::string_view contents) {
    auto [folder, name] = splitPath(path);
    auto opened = openFolderWithoutLinks(folder);
    if (!opened) {
        return opened.error();
    }
    const int folderFd = *opened;
    auto status = ownFolderStatus(folderFd, folder, path);
    if (!status) {
        return status.error();
    }
    const struct stat& info = *status;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(folderFd);
        return Error::system(folder + " may be written by other users", EPERM);
    }
    if (name.empty() || name == "." || name == "..") {
        close(folderFd);
        return Error::system("replacing " + path + " (no file name)", EINVAL);
    }
    return replaceInFolder(folderFd, folder, name, path, contents, fileModeIn(info));
}

Status LinuxEnv::makeDirectories(const std::string& path, FolderAccess access) {
    const mode_t mode = access == FolderAccess::readableByAll ? 0755 : 0700;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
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
