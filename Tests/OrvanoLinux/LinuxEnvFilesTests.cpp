// LinuxEnv's whole-file replacement and folder creation on a real temporary
// folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {
namespace {

namespace fs = std::filesystem;

class LinuxEnvFiles : public ::testing::Test {
  protected:
    LinuxEnvFiles() {
        std::string pattern = (fs::temp_directory_path() / "orvano-env-XXXXXX").string();
        root = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~LinuxEnvFiles() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    LinuxEnv env;
    std::string root;
};

TEST_F(LinuxEnvFiles, ReplacesWholeFilesAndLeavesNoTemporaryBehind) {
    ASSERT_FALSE(root.empty());
    std::string folder = root + "/a/b/orvano";
    ASSERT_TRUE(env.makeDirectories(folder, FolderAccess::ownerOnly));
    EXPECT_TRUE(env.makeDirectories(folder, FolderAccess::ownerOnly))
        << "an existing folder is fine";

    std::string path = folder + "/settings.json";
    EXPECT_TRUE(env.replaceFile(path, "{\"limit\":70}\n"));
    EXPECT_TRUE(env.replaceFile(path, "{}\n"));
    EXPECT_EQ(contents(path), "{}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // The replacement's time is the time it was written, on the wall clock.
    auto modified = env.modificationTime(path);
    ASSERT_TRUE(modified);
    EXPECT_NEAR(modified->secondsSince1970, env.now().secondsSince1970, 5.0);
}

// A folder made for everyone's reading (the machine's settings) and its files
// are readable by all; a private one and its files by the owner alone, with
// the usual umask, new parents included.
TEST_F(LinuxEnvFiles, FoldersAndTheirFilesAreAsReadableAsAsked) {
    ASSERT_FALSE(root.empty());
    const mode_t umaskBefore = umask(022);
    struct Case {
        FolderAccess access;
        fs::perms folder;
        fs::perms file;
    };
    const Case cases[] = {
        {FolderAccess::ownerOnly, fs::perms::owner_all,
         fs::perms::owner_read | fs::perms::owner_write},
        {FolderAccess::readableByAll,
         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read},
    };
    for (const auto& c : cases) {
        const std::string parent = root + "/" + std::to_string(static_cast<int>(c.access));
        const std::string folder = parent + "/orvano";
        ASSERT_TRUE(env.makeDirectories(folder, c.access));
        ASSERT_TRUE(env.replaceFile(folder + "/settings.json", "{}\n"));
        EXPECT_EQ(fs::status(parent).permissions() & fs::perms::all, c.folder) << parent;
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, c.folder) << folder;
        EXPECT_EQ(fs::status(folder + "/settings.json").permissions() & fs::perms::all, c.file)
            << folder;
    }
    umask(umaskBefore);
}

TEST_F(LinuxEnvFiles, AFailedReplacementKeepsTheOldFile) {
    ASSERT_FALSE(root.empty());
    std::string path = root + "/settings.json";
    ASSERT_TRUE(env.replaceFile(path, "old\n"));
    // A folder where the file should go: the rename fails, the temporary goes.
    std::string blocked = root + "/taken";
    fs::create_directories(blocked + "/inside");
    auto replaced = env.replaceFile(blocked, "new\n");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().description, "replacing " + blocked + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(blocked + "/inside"));
    replaced = env.replaceFile(root + "/missing/settings.json", "x");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, ENOENT);
    EXPECT_EQ(contents(path), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);

    // A file in the way of a folder.
    auto made = env.makeDirectories(path + "/below", FolderAccess::ownerOnly);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().description, "creating " + path + "/below: Not a directory");
}

// Each failure names what was being done and the errno's text, the way it
// reaches the log.
// A bounded read stops at its bound, however the file answers (a procfs file
// a page at a time).
TEST_F(LinuxEnvFiles, APrefixReadStopsAtItsBound) {
    const std::string path = root + "/long";
    std::ofstream(path) << std::string(20'000, 'a') << "tail";
    struct Case {
        std::size_t bound;
        std::size_t size;
    };
    for (const auto& c : {Case{0, 0}, Case{100, 100}, Case{4096, 4096}, Case{10'000, 10'000},
                          Case{1'000'000, 20'004}}) {
        auto read = env.readFilePrefix(path, c.bound);
        ASSERT_TRUE(read) << c.bound;
        EXPECT_EQ(read->size(), c.size) << c.bound;
    }
    auto own = env.readFilePrefix("/proc/self/cmdline", 8);
    ASSERT_TRUE(own);
    EXPECT_LE(own->size(), 8u);
    auto missing = env.readFilePrefix(root + "/missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_NE(missing.error().description.find(root + "/missing"), std::string::npos);
}

TEST_F(LinuxEnvFiles, FailuresKeepTheirCause) {
    ASSERT_FALSE(root.empty());
    std::string missing = root + "/absent";
    struct Case {
        const char* name;
        Error error;
        std::string description;
        int code;
    };
    const Case cases[] = {
        {"read", env.readFile(missing).error(),
         "reading " + missing + ": No such file or directory", ENOENT},
        {"list", env.listDirectory(missing).error(),
         "listing " + missing + ": No such file or directory", ENOENT},
        {"write", env.writeFile(missing, "1").error(),
         "writing " + missing + ": No such file or directory", ENOENT},
        {"remove", env.removeFile(missing).error(),
         "removing " + missing + ": No such file or directory", ENOENT},
        {"modification time", env.modificationTime(missing).error(),
         "reading the time of " + missing + ": No such file or directory", ENOENT},
        {"read a folder", env.readFile(root).error(), "reading " + root + ": Is a directory",
         EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.description, c.description);
        EXPECT_EQ(c.error.code, c.code);
    }
}

// A sysfs attribute refuses a value it doesn't offer with EINVAL, at write or
// at close; /proc/self/oom_score_adj does the same for a value out of range
// and is writable by any process.
TEST_F(LinuxEnvFiles, AWriteTheKernelRefusesSaysWhy) {
    auto written = env.writeFile("/proc/self/oom_score_adj", "not a number\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EINVAL);
    EXPECT_EQ(written.error().description, "writing /proc/self/oom_score_adj: Invalid argument");
}

TEST_F(LinuxEnvFiles, AFileIsAsReadableAsItsFolder) {
    ASSERT_FALSE(root.empty());
    struct Case {
        fs::perms folder;
        fs::perms file;
    };
    const Case cases[] = {
        // The machine's settings folder: everyone may read the settings.
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read},
        // A private folder keeps its files private.
        {fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write},
    };
    int index = 0;
    for (const auto& c : cases) {
        std::string folder = root + "/" + std::to_string(index++);
        fs::create_directory(folder);
        fs::permissions(folder, c.folder);
        ASSERT_TRUE(env.replaceFile(folder + "/settings.json", "{}\n"));
        EXPECT_EQ(fs::status(folder + "/settings.json").permissions() & fs::perms::all, c.file)
            << folder;
    }
}

// Whether `uid` may open the file for reading (asked in a child that becomes
// that user); needs root.
bool readableAs(uid_t uid, const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A record that is not everyone's: private from its creation in a folder
// everyone reads, and open to one more user when asked, to no one else.
TEST_F(LinuxEnvFiles, AFileForOneReaderIsTheOwnersAndTheReadersAlone) {
    ASSERT_FALSE(root.empty());
    fs::permissions(root, fs::perms(0755));
    const std::string path = root + "/energy.json";
    std::ofstream(path) << "written before, for everyone\n";
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(env.replaceFileReadableBy(path, "all\n", std::nullopt));
    EXPECT_EQ(contents(path), "all\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));

    const std::string view = root + "/energy-65533.json";
    auto written = env.replaceFileReadableBy(view, "theirs\n", 65533);
    if (!written && written.error().code == EOPNOTSUPP) {
        GTEST_SKIP() << "this file system keeps no ACLs";
    }
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_EQ(contents(view), "theirs\n");
    EXPECT_EQ(fs::status(view).permissions() & fs::perms::others_all, fs::perms::none);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2)
        << "no temporary left behind";
    if (geteuid() != 0) {
        GTEST_SKIP() << "reading as other users needs root";
    }
    EXPECT_TRUE(readableAs(65533, view));
    EXPECT_FALSE(readableAs(65532, view));
    EXPECT_FALSE(readableAs(65533, path));
}

// Whatever sits at a name the replacement might pick, a file of another's
// or a link to one, is never opened: the temporary is created exclusively
// under a fresh name.
TEST_F(LinuxEnvFiles, NeverWritesThroughAnExistingTemporaryName) {
    ASSERT_FALSE(root.empty());
    std::string victim = root + "/victim";
    std::string folder = root + "/orvano";
    fs::create_directories(folder);
    std::ofstream(victim) << "precious\n";
    std::string path = folder + "/settings.json";
    // The names a predictable scheme would use: pid-suffixed, and a few
    // common patterns, each a hard link or a symbolic link to the victim.
    const std::vector<std::string> traps = {path + ".tmp." + std::to_string(getpid()),
                                            path + ".tmp", path + "~",
                                            folder + "/.settings.json.tmp"};
    for (std::size_t index = 0; index < traps.size(); ++index) {
        if (index % 2 == 0) {
            fs::create_hard_link(victim, traps[index]);
        } else {
            fs::create_symlink(victim, traps[index]);
        }
    }
    EXPECT_TRUE(env.replaceFile(path, "{}\n"));
    EXPECT_EQ(contents(path), "{}\n");
    EXPECT_EQ(contents(victim), "precious\n");
    for (const auto& trap : traps) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(trap))) << trap << " left alone";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              static_cast<long>(traps.size() + 1))
        << "no temporary left behind";
}

// A folder that belongs to another user is refused; the file in it stays.
TEST_F(LinuxEnvFiles, RefusesAFolderOfAnotherUser) {
    ASSERT_FALSE(root.empty());
    if (geteuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    std::string folder = root + "/theirs";
    fs::create_directories(folder);
    std::string path = folder + "/settings.json";
    std::ofstream(path) << "theirs\n";
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    auto refused = env.replaceFile(path, "mine\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EPERM);
    EXPECT_EQ(contents(path), "theirs\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // Through a symbolic link, the real folder is the one judged.
    std::string link = root + "/link";
    fs::create_directory_symlink(folder, link);
    refused = env.replaceFile(link + "/settings.json", "mine\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EPERM);
    ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    EXPECT_TRUE(env.replaceFile(link + "/settings.json", "mine\n"));
    EXPECT_EQ(contents(path), "mine\n");
}

}  // namespace
}  // namespace orvano
