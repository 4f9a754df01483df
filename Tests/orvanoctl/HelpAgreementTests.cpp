// Help, manual and completion agree: every option a command's help names is
// in the manual and completes after that command, and nothing completes or
// is documented that no help names.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Support/FileText.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {
namespace {

const std::string packaging = ORVANO_TEST_DATA "/../../packaging";

// The long options a text names ("--limit", "--state-dir"), but not the
// generic "--name" of "--name VALUE".
std::set<std::string> optionsIn(const std::string& text) {
    static const std::regex option("--[a-z][a-z-]*[a-z]");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        if (it->str() != "--name") {
            found.insert(it->str());
        }
    }
    return found;
}

// What bash completes after `orvanoctl WORDS --`, from the packaged script.
std::set<std::string> completions(const std::string& words) {
    std::string script = "source '" + packaging +
                         "/bash-completion/orvanoctl'; COMP_WORDS=(orvanoctl " + words +
                         " --); COMP_CWORD=${#COMP_WORDS[@]}; ((COMP_CWORD--)); _orvanoctl; "
                         "printf '%s\\n' \"${COMPREPLY[@]}\"";
    char path[] = "/tmp/orvanoctl-completion-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    std::ofstream(path) << script << '\n';
    close(fd);
    std::string command = std::string("bash ") + path + " </dev/null";
    std::set<std::string> found;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string word(line);
            while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) {
                word.pop_back();
            }
            if (!word.empty()) {
                found.insert(word);
            }
        }
        pclose(pipe);
    }
    unlink(path);
    return found;
}

struct CommandWords {
    Command command;
    const char* words;  // as typed, before the options
};

const CommandWords commands[] = {
    {Command::status, "status"},
    {Command::hello, "hello"},
    {Command::heartbeat, "heartbeat"},
    {Command::apply, "apply"},
    {Command::set, "set"},
    {Command::settings, "settings"},
    {Command::schedule, "schedule add"},
    {Command::selfTest, "self-test"},
    {Command::restore, "restore"},
    {Command::uninstall, "uninstall"},
    {Command::watch, "watch"},
    {Command::battery, "battery"},
    {Command::history, "history"},
    {Command::health, "health"},
    {Command::drain, "drain"},
    {Command::apps, "apps"},
    {Command::chargers, "chargers"},
    {Command::alerts, "alerts"},
    {Command::mode, "mode"},
    {Command::topUp, "top-up"},
    {Command::calibrate, "calibrate"},
    {Command::cancel, "cancel"},
};

TEST(HelpAgreement, EachCommandsHelpAndCompletionNameTheSameOptions) {
    for (const auto& each : commands) {
        SCOPED_TRACE(each.words);
        std::set<std::string> helped = optionsIn(commandHelp(each.command));
        std::set<std::string> completed = completions(each.words);
        // Every command completes --help; the overview names it.
        completed.erase("--help");
        EXPECT_EQ(helped, completed);
    }
}

TEST(HelpAgreement, TheManualDocumentsEveryOptionAndNoOther) {
    std::set<std::string> helped = optionsIn(usageText());
    for (const auto& each : commands) {
        auto more = optionsIn(commandHelp(each.command));
        helped.insert(more.begin(), more.end());
    }
    // Other programs' options (systemctl --user, --now) are not ours.
    std::string manual;
    std::istringstream lines(testing::fileText(packaging + "/man/orvanoctl.1.scd"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("systemctl") == std::string::npos) {
            manual += line + '\n';
        }
    }
    ASSERT_FALSE(manual.empty());
    EXPECT_EQ(optionsIn(manual), helped);
}

// Each program, asked for its help or version, answers on standard output
// and exits 0.
TEST(HelpAgreement, EveryProgramAnswersHelpAndVersion) {
    std::istringstream programs(ORVANO_PROGRAMS);
    for (std::string program; std::getline(programs, program, ':');) {
        for (const char* flag : {"--help", "--version"}) {
            SCOPED_TRACE(program + " " + flag);
            std::string command = program + " " + flag + " </dev/null 2>/dev/null";
            std::string out;
            int status = -1;
            if (FILE* pipe = popen(command.c_str(), "r")) {
                char buffer[512];
                while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
                    out.append(buffer, got);
                }
                status = pclose(pipe);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_FALSE(out.empty());
        }
    }
}

}  // namespace
}  // namespace orvano
