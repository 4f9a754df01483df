// The window's cost with a month of records: reading every record file and
// building what each page shows (the first frame's work before GTK lays it
// out), drawing a month's chart into a cairo image surface the size of the
// History page's chart (the redraw under a moving pointer), and the built
// window at rest under Xvfb: its wake-ups while nothing changes, without
// the agent and beside the real agent and a dry-run helper.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/ChargersView.hpp"
#include "OrvanoApp/HistoryView.hpp"
#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoApp/UsageView.hpp"
#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoWindow/ChargeChart.hpp"
#include "Support/PrivateBus.hpp"
#include "TaskTotals.hpp"

// Xlib last: its macros (Status, Bool, None…) would rename the project's
// own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool
#undef None

namespace {

using namespace orvano;

const Date now{1'797'033'600};

// A month as the recorder leaves it: a coarse point every 15 minutes with a
// night's gap each day, three hours of recent points, hourly energy buckets
// for thirty days with twenty applications, health readings, chargers.
struct MonthOfRecords {
    LinuxEnv env;
    std::string folder;

    MonthOfRecords() {
        char pattern[] = "/tmp/orvano-window-bench-XXXXXX";
        folder = mkdtemp(pattern);
        InsightStore store(env, folder, true);
        std::vector<ChargePoint> coarse;
        for (double t = now.secondsSince1970 - 30 * 86400.0; t <= now.secondsSince1970; t += 900) {
            if (std::fmod(t, 86400) < 6 * 3600) {
                continue;  // asleep
            }
            const auto percent = static_cast<std::int64_t>(50 + 30 * std::sin(t / 20000));
            coarse.push_back({Date{t}, percent, 31.5, std::optional<double>(65)});
        }
        std::vector<ChargePoint> recent;
        for (double t = now.secondsSince1970 - 10800; t <= now.secondsSince1970; t += 60) {
            recent.push_back({Date{t}, 80, 31.5, std::optional<double>(65)});
        }
        std::vector<EnergyBucket> energy;
        for (double t = now.secondsSince1970 - 30 * 86400.0; t < now.secondsSince1970; t += 3600) {
            EnergyBucket bucket{Date{t}, 3600, {}};
            for (int app = 0; app < 20; ++app) {
                bucket.wh["application-" + std::to_string(app)] = 0.1 * (app + 1);
            }
            energy.push_back(std::move(bucket));
        }
        std::vector<HealthSnapshot> health;
        for (int day = 0; day < 30; ++day) {
            health.push_back({now - day * 86400.0, 92 - day * 0.01, 300 - day / 3});
        }
        std::vector<ChargerRecord> chargers{{"a|65", "USB-C PD 65W", 65, 65, now - 86400, now, 20}};
        store.save(InsightFiles::chargeCoarse, coarse);
        store.save(InsightFiles::chargeRecent, recent);
        store.save(InsightFiles::energy, energy);
        store.save(InsightFiles::health, health);
        store.save(InsightFiles::chargers, chargers);
    }
    ~MonthOfRecords() { std::filesystem::remove_all(folder); }
};

AgentProperties holding() {
    AgentProperties agent;
    agent.limitInForce = 80;
    agent.helperStatus = "holding";
    agent.percent = 80;
    agent.pluggedIn = true;
    return agent;
}

void drawMonth(cairo_surface_t* surface, const ChartModel& model) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    ChartLayout layout;
    layout.width = 568;
    layout.height = 280;
    drawChargeChart(cr, model, HistoryWindow::month, layout, ChartColors::light(), now - 3 * 86400,
                    0);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// Everything the window computes before its first frame: the records read and
// decoded, every page's view model, and the chart drawn once.
void BM_FirstFrameModelsWithAMonth(benchmark::State& state) {
    MonthOfRecords month;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 568, 280);
    for (auto _ : state) {
        const InsightRecords records = loadInsightRecords(month.env, month.folder);
        benchmark::DoNotOptimize(batteryView(holding()));
        const auto model =
            chartModel(HistoryWindow::month, records.recent, records.coarse, now, ChargeSettings{});
        benchmark::DoNotOptimize(healthView(records.health));
        benchmark::DoNotOptimize(usageView(records.energy, records.drains, now, 86400, 54, 0));
        benchmark::DoNotOptimize(chargersView(records.chargers, 0));
        drawMonth(surface, model);
    }
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_FirstFrameModelsWithAMonth)->Unit(benchmark::kMillisecond);

// One reload after the recorder rewrote one file: only that file is read.
void BM_ReloadOneRecordFile(benchmark::State& state) {
    MonthOfRecords month;
    InsightRecords records = loadInsightRecords(month.env, month.folder);
    for (auto _ : state) {
        reloadInsightRecord(records, month.env, month.folder, InsightFiles::chargeRecent);
        benchmark::DoNotOptimize(records.recent.data());
    }
}
BENCHMARK(BM_ReloadOneRecordFile)->Unit(benchmark::kMillisecond);

// One redraw of the month's chart (a pointer move).
void BM_DrawMonthChart(benchmark::State& state) {
    MonthOfRecords month;
    const InsightRecords records = loadInsightRecords(month.env, month.folder);
    const auto model =
        chartModel(HistoryWindow::month, records.recent, records.coarse, now, ChargeSettings{});
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 568, 280);
    for (auto _ : state) {
        drawMonth(surface, model);
    }
    state.counters["points"] = static_cast<double>(model.points.size());
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DrawMonthChart)->Unit(benchmark::kMillisecond);

// ---- The window at rest ------------------------------------------------------

using testing::BusKind;
using testing::PrivateBus;
using testing::spawnProgram;
using testing::stopProgram;

// An X server of its own. It names the free display it took on a pipe once
// it accepts clients (-displayfd), so no display is guessed.
class XServer {
  public:
    XServer() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        // As the window test: -displayfd finds a free display by binding its
        // abstract socket (it writes no lock file), so that socket stays on;
        // no reset when the last client leaves, which would turn the window
        // away.
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen",  "0",
                              "1280x900x24",   "-nolisten",  "tcp", "-noreset", nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        std::string number;
        pollfd wait{ends[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&wait, 1, 30'000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ends[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~XServer() { stopProgram(pid_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Whether a top-level window with this title is mapped on the display.
bool windowShown(const std::string& display, const std::string& title) {
    const std::string command =
        "/usr/bin/xwininfo -display " + display + " -root -tree 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    if (!out) {
        return false;
    }
    char line[4096];
    const std::string quoted = "\"" + title + "\"";
    while (fgets(line, sizeof line, out.get()) != nullptr) {
        if (std::string(line).find(quoted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

double windowIdleSeconds() {
    const char* text = std::getenv("ORVANO_WINDOW_IDLE_SECONDS");
    return text ? std::atof(text) : 10.0;
}

// The built window with a month of records under its own X server, on a
// private session bus and a private system bus with the package's policy;
// with range(0) = 1 the real agent (on a laptop emulated by umockdev) and a
// dry-run helper serve the API there. Once the window is shown and has
// settled (its first frame drawn, its records and the agent's properties
// read), its threads' wake-ups are counted over the idle window (10 s;
// ORVANO_WINDOW_IDLE_SECONDS) while nothing changes.
void BM_WindowIdleWakeups(benchmark::State& state) {
    const bool withAgent = state.range(0) == 1;
    if (!PrivateBus::available() || access("/usr/bin/Xvfb", X_OK) != 0 ||
        access("/usr/bin/xwininfo", X_OK) != 0 ||
        (withAgent && access("/usr/bin/umockdev-run", X_OK) != 0)) {
        state.SkipWithError("dbus-daemon, dbusmock, Xvfb, xwininfo or umockdev-run missing");
        return;
    }
    const double idleSeconds = windowIdleSeconds();
    for (auto _ : state) {
        MonthOfRecords month;
        const std::filesystem::path folder = month.folder + "-run";
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "state");
        std::filesystem::create_directories(folder / "run");
        std::ofstream(folder / "policy.json")
            << R"({"metricsFolder": ")" << (folder / "metrics").string() << R"("})";
        XServer x;
        PrivateBus session(BusKind::session);
        PrivateBus system(BusKind::system);
        if (x.display().empty() || !session.start() ||
            !system.startWithAgentPolicy(ORVANO_SOURCE_DIR)) {
            state.SkipWithError("the X server or a bus did not start");
            return;
        }
        pid_t helper = -1;
        pid_t agent = -1;
        const std::string socket = (folder / "helper.sock").string();
        if (withAgent) {
            helper = spawnProgram({ORVANO_HELPER, "--dry-run", "--socket", socket});
            testing::eventually([&] { return access(socket.c_str(), F_OK) == 0; });
            agent = spawnProgram({"/usr/bin/umockdev-run", "-d",
                                  ORVANO_SOURCE_DIR "/Tests/Data/umockdev/laptop-78.umockdev", "--",
                                  ORVANO_AGENT, "--state-dir", (folder / "state").string(),
                                  "--run-dir", (folder / "run").string(), "--socket", socket,
                                  "--policy", (folder / "policy.json").string()});
            testing::eventually([&] { return system.hasOwner("org.orvano.Agent1"); }, 20);
        }
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("ORVANO_STATE_DIR", month.folder.c_str(), 1);
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
        setenv("LANG", "C.UTF-8", 1);
        pid_t window = spawnProgram({ORVANO_WINDOW});
        const bool shown =
            window > 0 &&
            testing::eventually([&] { return windowShown(x.display(), "Orvano"); }, 30);
        // Settled: two quiet half-seconds in a row (the first frame, the
        // records read on the worker, the agent's properties).
        int quiet = 0;
        for (int round = 0; shown && quiet < 2 && round < 40; ++round) {
            auto before = bench::taskTotals(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            quiet = bench::used(before, bench::taskTotals(window)).runs <= 2 ? quiet + 1 : 0;
        }
        if (shown) {
            auto before = bench::taskTotals(window);
            std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
            const auto idle = bench::used(before, bench::taskTotals(window));
            state.counters["wakeups"] = static_cast<double>(idle.runs);
            state.counters["wakeups_per_s"] = static_cast<double>(idle.runs) / idleSeconds;
            state.counters["cpu_ms"] = idle.cpuSeconds * 1000;
            state.counters["idle_s"] = idleSeconds;
            state.counters["settled"] = quiet >= 2 ? 1 : 0;
        }
        stopProgram(window);
        stopProgram(agent);
        stopProgram(helper);
        std::filesystem::remove_all(folder);
        if (!shown) {
            state.SkipWithError("the window did not show");
            return;
        }
    }
}
BENCHMARK(BM_WindowIdleWakeups)
    ->ArgName("agent")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// ---- The window's cost beside the floor ---------------------------------------

// A connection to the benchmark's X server that finds a top-level window by
// its title and tells whether it is mapped and whether anything is drawn in
// it. No window manager runs, so a program's window is a child of the root.
class Screen {
  public:
    explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // A window may go between two requests: its error is no reason to
        // end the benchmark.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool open() const { return display_ != nullptr; }

    ::Window find(const std::string& title) const {
        ::Window root = DefaultRootWindow(display_);
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (XQueryTree(display_, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* name = nullptr;
                if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                    found = title == name ? children[i] : 0;
                    XFree(name);
                }
            }
            XFree(children);
        }
        return found;
    }

    bool viewable(::Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    // Drawn: the window's pixels hold at least three colours (a header bar,
    // the page, text), where an unpainted window is one.
    bool drawn(::Window window) const {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.width < 8 ||
            attributes.height < 8) {
            return false;
        }
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return false;
        }
        std::set<unsigned long> colours;
        for (int y = 0; y < attributes.height && colours.size() < 3; y += 4) {
            for (int x = 0; x < attributes.width && colours.size() < 3; x += 4) {
                colours.insert(XGetPixel(image, x, y));
            }
        }
        XDestroyImage(image);
        return colours.size() >= 3;
    }

  private:
    ::Display* display_;
};

struct LaunchCost {
    double viewableMs = 0;
    double drawnMs = 0;
    double privateMiB = 0;  // Private_Clean + Private_Dirty once settled
    double residentMiB = 0;
    int threads = 0;
    bool ok = false;
};

// Kibibytes of a "Name:   123 kB" line of a /proc file, summed over `names`.
double procKiB(const std::string& path, std::initializer_list<const char*> names) {
    std::ifstream in(path);
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        for (const char* name : names) {
            if (line.rfind(std::string(name) + ":", 0) == 0) {
                total += std::atof(line.c_str() + std::strlen(name) + 1);
            }
        }
    }
    return total;
}

// Starts `argv`, times its window titled `title` from the start to mapped
// and to drawn, lets it settle (two quiet half-seconds: the first frame,
// the records, the bus), reads its memory and stops it.
LaunchCost launchCost(const Screen& screen, const std::vector<std::string>& argv,
                      const std::string& title) {
    LaunchCost cost;
    const auto start = std::chrono::steady_clock::now();
    auto sinceStart = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    pid_t pid = spawnProgram(argv);
    ::Window window = 0;
    const bool viewable = pid > 0 && testing::eventually(
                                         [&] {
                                             window = window != 0 ? window : screen.find(title);
                                             return window != 0 && screen.viewable(window);
                                         },
                                         30);
    cost.viewableMs = sinceStart();
    const bool drawn = viewable && testing::eventually([&] { return screen.drawn(window); }, 30);
    cost.drawnMs = sinceStart();
    if (drawn) {
        int quiet = 0;
        for (int round = 0; quiet < 2 && round < 40; ++round) {
            auto before = bench::taskTotals(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            quiet = bench::used(before, bench::taskTotals(pid)).runs <= 2 ? quiet + 1 : 0;
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        cost.privateMiB =
            procKiB(proc + "/smaps_rollup", {"Private_Clean", "Private_Dirty"}) / 1024;
        cost.residentMiB = procKiB(proc + "/status", {"VmRSS"}) / 1024;
        cost.threads = static_cast<int>(procKiB(proc + "/status", {"Threads"}));
        cost.ok = true;
    }
    stopProgram(pid);
    return cost;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The window beside the floor (FloorWindow: one AdwApplicationWindow with a
// header bar) under the same X server and session bus, in turns, five times
// each (ORVANO_WINDOW_COST_ROUNDS): from the start to the window mapped and
// to its first frame drawn, and once settled its private and resident
// memory and threads. The window reads a month of records and runs without
// the agent (its banner says so); accessibility is off for both.
void BM_WindowCostBesideFloor(benchmark::State& state) {
    if (!PrivateBus::available() || access("/usr/bin/Xvfb", X_OK) != 0) {
        state.SkipWithError("dbus-daemon or Xvfb missing");
        return;
    }
    const char* roundsText = std::getenv("ORVANO_WINDOW_COST_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 5;
    for (auto _ : state) {
        MonthOfRecords month;
        const std::filesystem::path home = month.folder + "-home";
        std::filesystem::create_directories(home);
        XServer x;
        PrivateBus session(BusKind::session);
        if (x.display().empty() || !session.start()) {
            state.SkipWithError("the X server or the session bus did not start");
            return;
        }
        Screen screen(x.display());
        if (!screen.open()) {
            state.SkipWithError("the X server does not answer");
            return;
        }
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("GSK_RENDERER", "cairo", 1);
        setenv("GTK_A11Y", "none", 1);
        setenv("ORVANO_STATE_DIR", month.folder.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("LANG", "C.UTF-8", 1);
        std::vector<LaunchCost> floors;
        std::vector<LaunchCost> windows;
        for (int round = 0; round < rounds; ++round) {
            // In turns, each first every other round: neither always meets a
            // cold cache.
            for (int which = 0; which < 2; ++which) {
                if ((which + round) % 2 == 0) {
                    floors.push_back(launchCost(screen, {ORVANO_FLOOR_WINDOW}, "Floor"));
                } else {
                    windows.push_back(launchCost(screen, {ORVANO_WINDOW}, "Orvano"));
                }
            }
        }
        std::filesystem::remove_all(home);
        auto figure = [](const std::vector<LaunchCost>& runs, double LaunchCost::*field) {
            std::vector<double> values;
            for (const auto& run : runs) {
                if (run.ok) {
                    values.push_back(run.*field);
                }
            }
            return median(values);
        };
        for (const auto& run : floors) {
            if (!run.ok) {
                state.SkipWithError("the floor window did not show");
                return;
            }
        }
        for (const auto& run : windows) {
            if (!run.ok) {
                state.SkipWithError("the window did not show");
                return;
            }
        }
        const double floorDrawn = figure(floors, &LaunchCost::drawnMs);
        const double windowDrawn = figure(windows, &LaunchCost::drawnMs);
        const double floorPrivate = figure(floors, &LaunchCost::privateMiB);
        const double windowPrivate = figure(windows, &LaunchCost::privateMiB);
        state.counters["floor_mapped_ms"] = figure(floors, &LaunchCost::viewableMs);
        state.counters["floor_drawn_ms"] = floorDrawn;
        state.counters["floor_private_MiB"] = floorPrivate;
        state.counters["floor_rss_MiB"] = figure(floors, &LaunchCost::residentMiB);
        state.counters["floor_threads"] = floors.front().threads;
        state.counters["orvano_mapped_ms"] = figure(windows, &LaunchCost::viewableMs);
        state.counters["orvano_drawn_ms"] = windowDrawn;
        state.counters["orvano_private_MiB"] = windowPrivate;
        state.counters["orvano_rss_MiB"] = figure(windows, &LaunchCost::residentMiB);
        state.counters["orvano_threads"] = windows.front().threads;
        state.counters["drawn_ratio"] = floorDrawn > 0 ? windowDrawn / floorDrawn : 0;
        state.counters["private_ratio"] = floorPrivate > 0 ? windowPrivate / floorPrivate : 0;
    }
}
BENCHMARK(BM_WindowCostBesideFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
