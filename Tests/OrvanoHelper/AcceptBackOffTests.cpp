// The accept thread when the process has run out of file descriptors: accept
// keeps failing with EMFILE while a connection waits in the backlog, and the
// thread must pause between tries instead of spinning a core.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "OrvanoHelper/SocketServer.hpp"
#include "Support/FakeEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

// Every peer is root; sleeping really sleeps (the accept thread's back-off is
// what is under test) and is counted.
class BackOffEnv : public FakeEnv {
  public:
    std::atomic<int> backOffs{0};
    Result<PeerIdentity> peerIdentity(int) override { return PeerIdentity{0, 1, {}}; }
    void sleepFor(double seconds) override {
        ++backOffs;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process's threads, as the kernel lists them: a thread is gone from
// there only once it has run to its end.
long threadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator{});
}

// Takes every free descriptor below the soft limit, lowered to `limit` for the
// holder's life, so the next accept fails with EMFILE.
class DescriptorsExhausted {
  public:
    explicit DescriptorsExhausted(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            int fd = dup(STDERR_FILENO);
            if (fd < 0) {
                break;
            }
            held_.push_back(fd);
        }
    }
    ~DescriptorsExhausted() { release(); }
    void release() {
        for (int fd : held_) {
            close(fd);
        }
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool exhausted() const {
        int fd = dup(STDERR_FILENO);
        if (fd >= 0) {
            close(fd);
            return false;
        }
        return errno == EMFILE;
    }

  private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST(AcceptBackOff, PausesWhileOutOfDescriptorsAndServesOnceSomeAreFree) {
    TempFolder folder;
    BackOffEnv env;
    LoopThread runner;
    SocketServer server(
        env, folder / "helper.sock", std::nullopt,
        [](const Request&, const PeerIdentity&) { return Response::ok(); },
        runner.loop().submitter());
    ASSERT_FALSE(server.start());

    // A first client served and its connection thread ended: the accept
    // thread is waiting in accept. The undefined-behaviour sanitizer checks
    // the type behind a thread's start and end, and behind `Env&` on the
    // accept thread's first sleepFor, with a pipe of its own: made here,
    // while descriptors are free, each result is cached.
    const long threads = threadCount();
    {
        Client first(folder / "helper.sock");
        ASSERT_TRUE(first.send("{\"status\":{}}\n"));
        ASSERT_EQ(first.readLine(), "{\"ok\":{}}");
        ASSERT_TRUE(first.hangUp());
    }
    for (int tries = 0; threadCount() > threads && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(threadCount(), threads);
    static_cast<Env&>(env).sleepFor(0);

    // The client's own descriptor comes first; then none is left, and its
    // connection waits in the backlog while accept fails.
    auto client = UnixSocketClient::open(folder / "helper.sock");
    ASSERT_TRUE(client);
    int highest = dup(STDERR_FILENO);
    ASSERT_GE(highest, 0);
    close(highest);
    DescriptorsExhausted exhausted(static_cast<rlim_t>(highest) + 1);
    ASSERT_TRUE(exhausted.exhausted());
    ASSERT_TRUE(client->connect(deadlineAfter(5.0)));

    // Over one second the accept thread tries about ten times (0.1 s apart)
    // and uses a small share of a core; a spinning loop would use nearly all
    // of one and never sleep.
    int backOffsBefore = env.backOffs;
    double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpuUsed = processCpuSeconds() - cpuBefore;
    int backOffs = env.backOffs - backOffsBefore;
    EXPECT_GE(backOffs, 3);
    EXPECT_LE(backOffs, 15);
    EXPECT_LT(cpuUsed, 0.25);

    // Descriptors free again: the waiting connection is accepted and served.
    exhausted.release();
    ASSERT_TRUE(client->send("{\"status\":{}}\n", deadlineAfter(5.0)));
    auto reply = client->readLine(deadlineAfter(5.0), 4096);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "{\"ok\":{}}");
    server.stop();
}

}  // namespace
}  // namespace orvano
