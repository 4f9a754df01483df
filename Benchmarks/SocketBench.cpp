// The helper over its socket, measured from outside as a client sees it, next
// to a raw Unix-socket echo server answering from the same client code: the
// echo is the cost of the socket round trip alone on this machine, so the
// ratio is what the helper adds (decode, hand-off to the main thread, the
// controller, encode).
//
// Both servers run as child processes: the helper is build/bin/orvano-helper
// (beside this program) under --dry-run on a socket in a temporary folder; the
// echo is this program started again with --echo-server PATH.
//
// Also here: the helper's idle footprint (resident memory, threads, wake-ups
// over an idle minute) and its start-up time from exec to a socket that
// answers. ORVANO_IDLE_SECONDS shortens the idle window for a quick look;
// ORVANO_HELPER runs another helper executable.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvanoLinux/UnixSocketClient.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string statusLine = "{\"status\":{}}\n";
const std::string heartbeatLine = "{\"heartbeat\":{}}\n";

// ---- The client, shared by both servers ----------------------------------

// One connection through the product's socket client: a request line out,
// its answer line back.
class Connection {
  public:
    explicit Connection(const std::string& path) {
        if (auto connected =
                orvano::UnixSocketClient::connect(path, orvano::deadlineAfter(askLimit))) {
            socket_ = std::move(*connected);
        }
    }

    bool connected() const { return socket_.connected(); }

    // Writes one line and reads one line back; false when the connection ended.
    bool ask(const std::string& line) {
        auto deadline = orvano::deadlineAfter(askLimit);
        return socket_.send(line, deadline).ok() && socket_.readLine(deadline, 1 << 20).ok();
    }

  private:
    // Far beyond any answer under load; only a server that hangs reaches it.
    static constexpr double askLimit = 30.0;

    orvano::UnixSocketClient socket_;
};

// ---- The echo server -----------------------------------------------------

int runEchoServer(const char* path) {
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    unlink(path);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        return 1;
    }
    for (;;) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // One thread per connection, 4096-byte reads: the helper's shape,
        // without decoding or a hand-off.
        std::thread([connection] {
            char chunk[4096];
            ssize_t count;
            while ((count = read(connection, chunk, sizeof chunk)) > 0) {
                if (send(connection, chunk, static_cast<std::size_t>(count), MSG_NOSIGNAL) !=
                    count) {
                    break;
                }
            }
            close(connection);
        }).detach();
    }
}

// ---- Child processes -----------------------------------------------------

// The helper beside this program, or the one ORVANO_HELPER names (to compare
// two builds on one baseline).
std::string helperExecutable() {
    if (const char* path = std::getenv("ORVANO_HELPER")) {
        return path;
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvano-helper")
        .string();
}

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/orvano-bench-XXXXXX";
        if (mkdtemp(pattern)) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Tries to connect and get one answer until it works or `seconds` pass.
bool waitUntilAnswering(const std::string& path, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
        Connection probe(path);
        if (probe.connected() && probe.ask(statusLine)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

enum class Target { echo, helper };

class Server {
  public:
    explicit Server(Target target) : path_(folder_ / "bench.sock") {
        if (target == Target::helper) {
            pid_ = spawn({helperExecutable(), "--dry-run", "--socket", path_});
        } else {
            pid_ = spawn(
                {std::filesystem::read_symlink("/proc/self/exe").string(), "--echo-server", path_});
        }
        ready_ = pid_ > 0 && waitUntilAnswering(path_, 10);
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int ignored;
            waitpid(pid_, &ignored, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    const std::string& path() const { return path_; }

  private:
    TempFolder folder_;
    std::string path_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// One server of each kind for all round-trip benchmarks of a run.
Server& serverFor(Target target) {
    static std::map<Target, std::unique_ptr<Server>> servers;
    auto& server = servers[target];
    if (!server) {
        server = std::make_unique<Server>(target);
    }
    return *server;
}

// CPU time and run count (the scheduler's switches-in: each wake-up is one)
// of each live thread of a process, from the threads' schedstat files.
struct TaskTotals {
    double cpuSeconds = 0;
    long runs = 0;
};
using Tasks = std::map<std::string, TaskTotals>;
Tasks taskTotals(pid_t pid) {
    Tasks tasks;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long runNs = 0, waitNs = 0;
        long runs = 0;
        if (in >> runNs >> waitNs >> runs) {
            tasks[task.path().filename().string()] = {static_cast<double>(runNs) / 1e9, runs};
        }
    }
    return tasks;
}
// What the threads alive at `after` used since `before`: threads that ended
// in between are not counted (read `after` while the threads to be measured
// still live), threads that began are counted whole.
TaskTotals used(const Tasks& before, const Tasks& after) {
    TaskTotals total;
    for (const auto& [tid, now] : after) {
        TaskTotals then;
        if (auto found = before.find(tid); found != before.end()) {
            then = found->second;
        }
        total.cpuSeconds += now.cpuSeconds - then.cpuSeconds;
        total.runs += now.runs - then.runs;
    }
    return total;
}

// ---- Round trips -----------------------------------------------------------

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index];
}

// The echo's median and 99th percentile from earlier in the same run, keyed by
// request and client count, for the helper's ratios.
struct Figures {
    double median = 0;
    double p99 = 0;
    double rate = 0;
};
std::map<std::string, Figures>& echoFigures() {
    static std::map<std::string, Figures> figures;
    return figures;
}

// Each client has its own connection and sends `perClient` requests one at a
// time, each waiting for its answer; every round trip is timed. One benchmark
// iteration is the whole batch, so percentiles are over all clients' requests.
void roundTrips(benchmark::State& state, Target target, const std::string& line) {
    const int clients = static_cast<int>(state.range(0));
    const int perClient = clients == 1 ? 20000 : 10000;
    const int warmUp = 500;
    Server& server = serverFor(target);
    if (!server.ready()) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::vector<double> all;
    double seconds = 0;
    double serverCpu = 0;
    long serverRuns = 0;
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
        std::vector<std::unique_ptr<Connection>> connections;
        for (int client = 0; client < clients; ++client) {
            // The helper frees a slot only when the thread of a connection that
            // closed has finished, so a connection made right after the last
            // benchmark's may be turned away: try again until one is served.
            for (int attempt = 0; attempt < 200; ++attempt) {
                auto connection = std::make_unique<Connection>(server.path());
                if (connection->ask(line)) {
                    connections.push_back(std::move(connection));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (connections.size() != static_cast<std::size_t>(clients)) {
            state.SkipWithError("a connection was not served");
            return;
        }
        std::vector<char> ok(static_cast<std::size_t>(clients), 1);
        Tasks serverBefore = taskTotals(server.pid());
        auto started = Clock::now();
        std::vector<std::thread> threads;
        for (int client = 0; client < clients; ++client) {
            threads.emplace_back([&, client] {
                auto& connection = *connections[static_cast<std::size_t>(client)];
                auto& mine = latencies[static_cast<std::size_t>(client)];
                mine.reserve(static_cast<std::size_t>(perClient));
                for (int request = 0; request < warmUp + perClient; ++request) {
                    auto before = Clock::now();
                    if (!connection.ask(line)) {
                        ok[static_cast<std::size_t>(client)] = 0;
                        return;
                    }
                    if (request >= warmUp) {
                        mine.push_back(
                            std::chrono::duration<double, std::micro>(Clock::now() - before)
                                .count());
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        seconds += std::chrono::duration<double>(Clock::now() - started).count();
        // Before the connections close, while their server threads still live.
        TaskTotals serverUsed = used(serverBefore, taskTotals(server.pid()));
        serverCpu += serverUsed.cpuSeconds;
        serverRuns += serverUsed.runs;
        for (std::size_t client = 0; client < latencies.size(); ++client) {
            failed = failed || !ok[client];
            all.insert(all.end(), latencies[client].begin(), latencies[client].end());
        }
    }
    if (failed) {
        state.SkipWithError("a connection ended early");
        return;
    }
    Figures figures{percentile(all, 0.5), percentile(all, 0.99),
                    static_cast<double>(all.size()) / seconds};
    state.counters["p50_us"] = figures.median;
    state.counters["p99_us"] = figures.p99;
    state.counters["req_per_s"] = figures.rate;
    // The server's own cost per request, warm-up included: CPU time and
    // wake-ups. Unlike the latencies, these hardly move with the machine's load.
    auto requests = static_cast<double>(clients * (warmUp + perClient));
    state.counters["srv_cpu_us"] = serverCpu * 1e6 / requests;
    state.counters["srv_wakeups"] = static_cast<double>(serverRuns) / requests;
    std::string key = line + std::to_string(clients);
    if (target == Target::echo) {
        echoFigures()[key] = figures;
    } else if (auto echo = echoFigures().find(key); echo != echoFigures().end()) {
        state.counters["p50_x_echo"] = figures.median / echo->second.median;
        state.counters["p99_x_echo"] = figures.p99 / echo->second.p99;
        state.counters["rate_x_echo"] = figures.rate / echo->second.rate;
    }
}

void BM_EchoStatus(benchmark::State& state) {
    roundTrips(state, Target::echo, statusLine);
}
void BM_EchoHeartbeat(benchmark::State& state) {
    roundTrips(state, Target::echo, heartbeatLine);
}
void BM_HelperStatus(benchmark::State& state) {
    roundTrips(state, Target::helper, statusLine);
}
void BM_HelperHeartbeat(benchmark::State& state) {
    roundTrips(state, Target::helper, heartbeatLine);
}
// The echo runs first, so each helper figure has its baseline from this run.
BENCHMARK(BM_EchoStatus)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchoHeartbeat)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperStatus)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperHeartbeat)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Idle footprint ----------------------------------------------------------

// A field of /proc/PID/status in its own unit (kB for memory); 0 when absent.
long statusField(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    std::string key;
    while (in >> key) {
        if (key == name + ":") {
            long value = 0;
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

long threadCount(pid_t pid) {
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task");
    return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

double idleWindow() {
    double idleSeconds = 60;
    if (const char* text = std::getenv("ORVANO_IDLE_SECONDS")) {
        idleSeconds = std::atof(text);
    }
    return idleSeconds;
}

// Memory, threads and wake-ups of the process `pid` over the idle window.
void measureIdle(benchmark::State& state, pid_t pid, double idleSeconds) {
    std::string status = "/proc/" + std::to_string(pid) + "/status";
    // Resident memory as a whole, the part that is the process's own
    // (anonymous pages), and its proportional share once the library pages
    // it shares with other processes are divided among them.
    state.counters["rss_kib"] = static_cast<double>(statusField(status, "VmRSS"));
    state.counters["rss_anon_kib"] = static_cast<double>(statusField(status, "RssAnon"));
    state.counters["pss_kib"] =
        static_cast<double>(statusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss"));
    state.counters["os_threads"] = static_cast<double>(threadCount(pid));
    Tasks before = taskTotals(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    state.counters["wakeups"] = static_cast<double>(used(before, taskTotals(pid)).runs);
    state.counters["idle_s"] = idleSeconds;
    state.counters["rss_kib_after"] = static_cast<double>(statusField(status, "VmRSS"));
}

void BM_HelperIdleFootprint(benchmark::State& state) {
    double idleSeconds = idleWindow();
    for (auto _ : state) {
        Server helper(Target::helper);  // a fresh one: nothing served but one probe
        if (!helper.ready()) {
            state.SkipWithError("the helper did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the probe's thread ends
        measureIdle(state, helper.pid(), idleSeconds);
    }
}
BENCHMARK(BM_HelperIdleFootprint)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

std::string agentExecutable() {
    if (const char* path = std::getenv("ORVANO_AGENT")) {
        return path;
    }
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvano-agent")
        .string();
}

// The agent beside a fresh dry-run helper, once it has applied its settings:
// its heartbeat (30 s) should be all that wakes it.
void BM_AgentIdleFootprint(benchmark::State& state) {
    double idleSeconds = idleWindow();
    for (auto _ : state) {
        Server helper(Target::helper);
        TempFolder folder;
        if (!helper.ready()) {
            state.SkipWithError("the helper did not start");
            return;
        }
        // A policy of its own: the machine's administrator policy and node
        // exporter's folder are not the benchmark's to read or write.
        std::ofstream(folder / "policy.json")
            << R"({"metricsFolder": ")" << (folder / "metrics") << "\"}\n";
        pid_t agent =
            spawn({agentExecutable(), "--state-dir", folder / "state", "--run-dir", folder / "run",
                   "--socket", helper.path(), "--policy", folder / "policy.json"});
        bool applied = false;
        for (int tries = 0; agent > 0 && tries < 100 && !applied; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            applied = std::filesystem::exists(folder / "run/agent.json");
        }
        if (applied) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            measureIdle(state, agent, idleSeconds);
        }
        if (agent > 0) {
            kill(agent, SIGTERM);
            int ignored;
            waitpid(agent, &ignored, 0);
        }
        if (!applied) {
            state.SkipWithError("the agent did not apply its settings");
            return;
        }
    }
}
BENCHMARK(BM_AgentIdleFootprint)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- Start-up ------------------------------------------------------------------

// From exec to the first answered status on the socket; each iteration starts
// a new server and stops it with SIGTERM outside the timed part. The echo's
// start-up (this program: the C++ runtime and the benchmark library, no
// systemd or plist libraries) is the baseline.
void startUp(benchmark::State& state, Target target) {
    std::vector<double> times;
    for (auto _ : state) {
        TempFolder folder;
        std::string path = folder / "start.sock";
        auto started = Clock::now();
        pid_t pid = target == Target::helper
                        ? spawn({helperExecutable(), "--dry-run", "--socket", path})
                        : spawn({std::filesystem::read_symlink("/proc/self/exe").string(),
                                 "--echo-server", path});
        bool answered = pid > 0 && waitUntilAnswering(path, 10);
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int ignored;
            waitpid(pid, &ignored, 0);
        }
        if (!answered) {
            state.SkipWithError("the server did not answer");
            return;
        }
    }
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}
void BM_EchoStartUp(benchmark::State& state) {
    startUp(state, Target::echo);
}
void BM_HelperStartUp(benchmark::State& state) {
    startUp(state, Target::helper);
}
BENCHMARK(BM_EchoStartUp)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperStartUp)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--echo-server") == 0) {
        return runEchoServer(argv[2]);
    }
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
