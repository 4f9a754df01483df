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
    EXPECT_EQ(env.replaceFile(path, "{\"limit\":70}\n"), 0);
    EXPECT_EQ(env.replaceFile(path, "{}\n"), 0);
    EXPECT_EQ(contents(path), "{}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(LinuxEnvFiles, AFailedReplacementKeepsTheOldFile) {
    ASSERT_FALSE(root.empty());
    std::string path = root + "/settings.json";
    ASSERT_EQ(env.replaceFile(path, "old\n"), 0);
    // A folder where the file should go: the rename fails, the temporary goes.
    std::string blocked = root + "/taken";
    fs::create_directories(blocked + "/inside");
    EXPECT_NE(env.replaceFile(blocked, "new\n"), 0);
    EXPECT_TRUE(fs::is_directory(blocked + "/inside"));
    EXPECT_EQ(env.replaceFile(root + "/missing/settings.json", "x"), ENOENT);
    EXPECT_EQ(contents(path), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);

    // A file in the way of a folder.
    EXPECT_FALSE(env.makeDirectories(path + "/below"));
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
        ASSERT_EQ(env.replaceFile(folder + "/settings.json", "{}\n"), 0);
        EXPECT_EQ(fs::status(folder + "/settings.json").permissions() & fs::perms::all, c.file)
            << folder;
    }
}

}  // namespace
}  // namespace orvano
