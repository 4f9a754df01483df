// The agent's D-Bus API as a client sees it, beside SocketBench's status
// round trip: a property read (Get of Limit) and a Set of the limit through
// the bus, each from a client connection to a private system bus that runs
// with the package's policy file. The agent runs in this process on its real
// loop and files, with a helper that answers at once, so the figures are the
// bus, the API and the agent's store-and-apply round; not the helper.
//
// Set is measured twice: from a trusted caller (root on a real machine: one
// question to the bus daemon, no polkit) and through python3-dbusmock's
// polkitd stand-in (its Python answer dominates; real polkitd differs).
// Skipped where dbus-daemon or dbusmock is missing.

#include <benchmark/benchmark.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "OrvanoAgent/AgentApi.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/PrivateBus.hpp"

namespace {

using namespace orvano;
namespace fs = std::filesystem;

// Before any thread exists, as the agent's main does: its loop takes the
// termination signals.
const bool signalsBlocked = (MainLoop::blockSignals(), true);

constexpr const char* agentName = "org.orvano.Agent1";
constexpr const char* agentPath = "/org/orvano/Agent1";

const char* busConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
    <allow own="org.orvano.Agent1"/>
  </policy>
  <include>)" ORVANO_SOURCE_DIR R"(/packaging/dbus/org.orvano.Agent1.conf</include>
</busconfig>
)";

// The bus, polkit's stand-in and the agent with its API on a loop thread of
// their own, for one benchmark.
class Bench {
  public:
    explicit Bench(bool trusted) {
        if (!testing::PrivateBus::available()) {
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "orvano-apibench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        root_ = pattern;
        std::ofstream(root_ + "/bus.conf") << busConfiguration;
        if (!bus_.start(root_ + "/bus.conf") ||
            !bus_.startMock("org.freedesktop.PolicyKit1", {"--template", "polkitd"})) {
            return;
        }
        bus_.call(
            "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
            "org.freedesktop.DBus.Mock", "AllowUnknown",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1) >= 0; }, nullptr);
        AgentOptions options;
        options.stateFolder = root_ + "/state";
        options.runFolder = root_ + "/run";
        options.socketPath = root_ + "/helper.sock";
        AgentApiOptions apiOptions;
        apiOptions.trustedUser = trusted ? std::optional(getuid()) : std::nullopt;
        apiOptions.powerSupplyRoot = root_ + "/none";
        apiOptions.ledRoot = root_ + "/none";

        std::promise<bool> started;
        auto ready = started.get_future();
        thread_ = std::thread([&, options, apiOptions] {
            auto created = MainLoop::create();
            if (!created) {
                started.set_value(false);
                return;
            }
            loop_ = std::move(created).value();
            agent_ = std::make_unique<Agent>(
                Agent::Services{
                    .env = env_,
                    .loop = *loop_,
                    .exchanger = [](const Request&) -> ExchangeResult {
                        HelperStatus status;
                        status.controlAvailable = true;
                        status.status = ChargeStatus::holding;
                        return Exchange{Response::status(status), ""};
                    },
                    .powerSource = nullptr,
                },
                options);
            api_ = std::make_unique<AgentApi>(*agent_, env_, *loop_, apiOptions);
            agent_->addObserver(api_.get());
            std::ostringstream errors;
            bool ok = agent_->start(errors) && api_->start().ok();
            if (!ok) {
                api_.reset();
                agent_.reset();
                loop_.reset();
                started.set_value(false);
                return;
            }
            started.set_value(true);
            loop_->run();
            api_.reset();
            agent_.reset();
        });
        ready_ = ready.get() && testing::eventually([&] { return bus_.hasOwner(agentName); });
        if (ready_) {
            sd_bus_open_system(&client_);
        }
    }

    ~Bench() {
        if (loop_) {
            loop_->requestExit(0);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(client_);
        bus_.stopMocks();
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    bool ready() const { return ready_ && client_ != nullptr; }
    sd_bus* client() { return client_; }

  private:
    testing::PrivateBus bus_{testing::BusKind::system};
    std::string root_;
    LinuxEnv env_;
    std::unique_ptr<MainLoop> loop_;
    std::unique_ptr<Agent> agent_;
    std::unique_ptr<AgentApi> api_;
    std::thread thread_;
    bool ready_ = false;
    sd_bus* client_ = nullptr;
};

void BM_ApiPropertyRead(benchmark::State& state) {
    Bench bench(true);
    if (!bench.ready()) {
        state.SkipWithError("no private bus (dbus-daemon or python3-dbusmock missing)");
        return;
    }
    for (auto _ : state) {
        std::int64_t limit = 0;
        if (sd_bus_get_property_trivial(bench.client(), agentName, agentPath, agentName, "Limit",
                                        nullptr, 'x', &limit) < 0) {
            state.SkipWithError("Get failed");
            break;
        }
        benchmark::DoNotOptimize(limit);
    }
}

void setRoundTrips(benchmark::State& state, bool trusted) {
    Bench bench(trusted);
    if (!bench.ready()) {
        state.SkipWithError("no private bus (dbus-daemon or python3-dbusmock missing)");
        return;
    }
    std::int64_t limit = 70;
    for (auto _ : state) {
        limit = limit == 70 ? 71 : 70;  // a change each time: stored and applied
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bench.client(), agentName, agentPath, agentName, "Set", &error,
                                   nullptr, "a{sv}", 1, "limit", "x", limit);
        sd_bus_error_free(&error);
        if (r < 0) {
            state.SkipWithError("Set failed");
            break;
        }
    }
}

void BM_ApiSetTrusted(benchmark::State& state) {
    setRoundTrips(state, true);
}

void BM_ApiSetThroughPolkitStandIn(benchmark::State& state) {
    setRoundTrips(state, false);
}

}  // namespace

BENCHMARK(BM_ApiPropertyRead)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ApiSetTrusted)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ApiSetThroughPolkitStandIn)->UseRealTime()->MinTime(2.0);
