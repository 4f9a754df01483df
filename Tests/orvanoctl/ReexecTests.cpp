// The client getting past a package upgrade: when its own executable has been
// replaced and the helper refuses it, it becomes the new executable, with the
// same arguments, at most once per answer from the helper.

#include "orvanoctl/Reexec.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "Support/SocketClient.hpp"

extern char** environ;

namespace orvano {
namespace {

TEST(Reexec, TellsAReplacedExecutableFromAnIntactOne) {
    struct Case {
        const char* link;
        std::optional<std::string> path;
    };
    for (const auto& c : {
             Case{"/usr/bin/orvanoctl (deleted)", "/usr/bin/orvanoctl"},
             Case{"/usr/bin/orvanoctl", std::nullopt},
             Case{"/tmp/a (deleted) b", std::nullopt},
             Case{" (deleted)", std::nullopt},
             Case{"orvanoctl (deleted)", std::nullopt},  // never a relative path
             Case{"", std::nullopt},
         }) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(replacedExecutablePath(c.link), c.path);
    }
}

const char statusReply[] =
    R"({"status":{"_0":{"version":"0.3.1","controlAvailable":true,"output":{"inhibitCharging":true,)"
    R"("adapterOff":false,"heatPaused":false,"preventIdleSleep":false,"led":"green"},)"
    R"("status":"holding","session":{"topUp":false},"lowPowerByOrvano":false}}})"
    "\n";

// A stand-in helper on a socket in `folder`. For each connection it runs
// `refuse(index, peer pid)`: true closes it unanswered, false answers the
// request with a status.
class Helper {
  public:
    Helper(const std::string& path, std::function<bool(int, pid_t)> refuse)
        : refuse_(std::move(refuse)) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~Helper() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int connections() const { return connections_; }

  private:
    void run() {
        for (;;) {
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size);
            if (!refuse_(connections_++, peer.pid)) {
                char byte;
                while (recv(connection, &byte, 1, 0) == 1 && byte != '\n') {
                }
                send(connection, statusReply, sizeof statusReply - 1, MSG_NOSIGNAL);
            }
            close(connection);
        }
    }

    std::function<bool(int, pid_t)> refuse_;
    int listener_ = -1;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class ReexecAfterUpgrade : public ::testing::Test {
  protected:
    // What a package upgrade does: a new file renamed over the old path.
    void upgrade() {
        std::filesystem::copy_file(ORVANO_CLIENT, folder / "orvanoctl.new");
        std::filesystem::rename(folder / "orvanoctl.new", client);
    }

    // Runs the copy with `status --socket …`; returns its exit status.
    int runClient() {
        std::string socketArgument = socketPath;
        const char* arguments[] = {client.c_str(), "status", "--socket", socketArgument.c_str(),
                                   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, client.c_str(), &actions, nullptr,
                                  const_cast<char**>(arguments), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        firstPid = pid;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static bool executableDeleted(pid_t pid) {
        std::string link(4096, '\0');
        auto path = "/proc/" + std::to_string(pid) + "/exe";
        ssize_t length = readlink(path.c_str(), link.data(), link.size());
        link.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return replacedExecutablePath(link).has_value();
    }

    void SetUp() override {
        unsetenv(reexecMarker);
        std::filesystem::copy_file(ORVANO_CLIENT, client);
    }

    TempFolder folder;
    std::string client = folder / "orvanoctl";
    std::string socketPath = folder / "helper.sock";
    pid_t firstPid = -1;
};

// The upgrade lands while the client waits for its reply; the helper, seeing
// a deleted executable, closes unanswered. The same process (same pid) comes
// back as the new file and is answered.
TEST_F(ReexecAfterUpgrade, BecomesTheNewExecutableWhenRefused) {
    std::vector<std::pair<pid_t, bool>> peers;  // pid, executable deleted
    Helper helper(socketPath, [&](int index, pid_t pid) {
        if (index == 0) {
            upgrade();
        }
        bool deleted = executableDeleted(pid);
        peers.emplace_back(pid, deleted);
        return deleted;
    });
    EXPECT_EQ(runClient(), 0);
    ASSERT_EQ(helper.connections(), 2);
    EXPECT_TRUE(peers[0].second);
    EXPECT_FALSE(peers[1].second);
    EXPECT_EQ(peers[0].first, firstPid);
    EXPECT_EQ(peers[1].first, firstPid) << "replaced in place, not a child";
}

// Refused again after re-executing (here: upgraded again before the helper
// ever answered): no second re-execution, the refusal is reported.
TEST_F(ReexecAfterUpgrade, ReexecutesOnlyOnceWithoutAnAnswer) {
    Helper helper(socketPath, [&](int, pid_t) {
        upgrade();
        return true;
    });
    EXPECT_EQ(runClient(), 3);
    EXPECT_EQ(helper.connections(), 2);
}

// A client whose executable is intact, or was removed rather than replaced,
// just reports the refusal.
TEST_F(ReexecAfterUpgrade, StaysWhenNotReplaced) {
    struct Case {
        const char* name;
        bool removed;
    };
    for (auto c : {Case{"intact", false}, Case{"removed", true}}) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(client)) {
            std::filesystem::copy_file(ORVANO_CLIENT, client);
        }
        Helper helper(socketPath, [&](int, pid_t) {
            if (c.removed) {
                std::filesystem::remove(client);
            }
            return true;
        });
        EXPECT_EQ(runClient(), 3);
        EXPECT_EQ(helper.connections(), 1);
        std::filesystem::remove(socketPath);
    }
}

}  // namespace
}  // namespace orvano
