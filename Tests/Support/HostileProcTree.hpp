#pragma once

// A /proc tree generated on demand, as a hostile local user can make it:
// thousands of processes, each with a command line of megabytes (children
// share their parent's argument pages at no cost) and no NUL in it. Only
// what is asked is generated, so a test can hand out a tree far larger than
// its memory; every read is counted, so a reader can be held to a budget.
//
// Process 1 is the machine's own busy process (an application's cgroup,
// half of all CPU time);
// processes first..first+count-1 belong to the attacker, every other one of
// them busy (one tick of CPU time), the rest idle.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

struct HostileProcTree {
    std::string root = "/proc";
    int first = 10'000;
    int count = 5'000;
    std::size_t cmdlineBytes = 6 * 1024 * 1024;
    std::uint64_t totalTicks = 1'000'000;

    std::size_t wholeReads = 0;  // reads without a bound (never allowed here)
    std::size_t reads = 0;
    std::size_t bytes = 0;

    bool owns(const std::string& path) const { return path.starts_with(root + "/"); }

    std::vector<std::string> list() const {
        std::vector<std::string> names{"1", "self", "stat"};
        for (int pid = first; pid < first + count; ++pid) {
            names.push_back(std::to_string(pid));
        }
        return names;
    }

    Result<std::string> read(const std::string& path, std::optional<std::size_t> maxBytes) {
        if (!maxBytes) {
            ++wholeReads;
        }
        ++reads;
        auto text = generate(path, maxBytes.value_or(SIZE_MAX));
        if (!text) {
            return Error::system("reading " + path, ENOENT);
        }
        bytes += text->size();
        return *text;
    }

  private:
    std::optional<std::string> generate(const std::string& path, std::size_t maxBytes) const {
        const std::string rest = path.substr(root.size() + 1);
        if (rest == "stat") {
            return cut("cpu  " + std::to_string(totalTicks) + " 0 0 0 0 0 0 0 0 0\n", maxBytes);
        }
        const auto slash = rest.find('/');
        const auto pid = wholeNumber(rest.substr(0, slash));
        if (!pid || slash == std::string::npos ||
            (*pid != 1 && (*pid < first || *pid >= first + count))) {
            return std::nullopt;
        }
        const std::string file = rest.substr(slash + 1);
        const bool own = *pid == 1;
        if (file == "stat") {
            const std::uint64_t ticks = own ? totalTicks / 2 : static_cast<std::uint64_t>(*pid % 2);
            return cut(std::to_string(*pid) + (own ? " (firefox)" : " (AAAA)") +
                           " S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) + " 0 0 0 20 0 1 0 " +
                           std::to_string(own ? 100 : *pid) + " 1 1 1 1 1 1 1\n",
                       maxBytes);
        }
        if (file == "cgroup") {
            return cut(own ? "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                             "app-gnome-org.mozilla.firefox-4242.scope\n"
                           : "0::/user.slice/user-65534.slice/session-9.scope\n",
                       maxBytes);
        }
        if (file == "status") {
            return cut(std::string("Name:\t") + (own ? "firefox" : "AAAA") +
                           "\nState:\tS (sleeping)\nUid:\t" +
                           (own ? "1000\t1000\t1000\t1000" : "65534\t65534\t65534\t65534") +
                           "\nGid:\t100\t100\t100\t100\n",
                       maxBytes);
        }
        if (file == "cmdline") {
            if (own) {
                return cut(std::string("/usr/lib/firefox/firefox\0", 25), maxBytes);
            }
            return std::string(std::min(maxBytes, cmdlineBytes), 'A');
        }
        return std::nullopt;
    }

    static std::string cut(std::string text, std::size_t maxBytes) {
        text.resize(std::min(text.size(), maxBytes));
        return text;
    }
};

// An Env (FakeEnv or one built on it) whose /proc is a HostileProcTree.
template <class Base>
struct WithHostileProc : Base {
    HostileProcTree tree;

    Result<std::string> readFile(const std::string& path) override {
        return tree.owns(path) ? tree.read(path, std::nullopt) : Base::readFile(path);
    }
    Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) override {
        return tree.owns(path) ? tree.read(path, maxBytes) : Base::readFilePrefix(path, maxBytes);
    }
    Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        if (path == tree.root) {
            return tree.list();
        }
        return Base::listDirectory(path);
    }
};

}  // namespace orvano
