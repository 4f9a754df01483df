// LinuxEnv's whole-file replacement and folder creation on a real temporary
// folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
    ASSERT_TRUE(env.makeDirectories(folder));
    EXPECT_TRUE(env.makeDirectories(folder)) << "an existing folder is fine";
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    std::string path = folder + "/settings.json";
    EXPECT_TRUE(env.replaceFile(path, "{\"limit\":70}\n"));
    EXPECT_TRUE(env.replaceFile(path, "{}\n"));
    EXPECT_EQ(contents(path), "{}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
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
    auto made = env.makeDirectories(path + "/below");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().description, "creating " + path + "/below: Not a directory");
}

// Each failure names what was being done and the errno's text, the way it
// reaches the log.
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

}  // namespace
}  // namespace orvano
