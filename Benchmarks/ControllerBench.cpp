// The controller's own cost per request and per tick, without hardware
// latency: one apply request followed by one tick against the simulated
// hardware, with a valid heartbeat so both evaluate and apply.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "OrvanoCore/FakeHardware.hpp"
#include "OrvanoCore/HelperController.hpp"

namespace orvano {
namespace {

void applyThenTick(benchmark::State& state) {
    auto hardware = std::make_shared<FakeHardware>();
    HelperController controller(hardware, "/Applications/Orvano.app",
                                [](const std::string&) { return true; });
    controller.start();
    ChargeSettings settings;
    settings.magsafeLED = true;
    const Request apply = Request::apply(settings, SessionState{});
    double awake = 1000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.handle(apply, awake));
        controller.tick(awake + 20.0, Date{1'700'000'000.0});
        awake += 20.0;
        hardware->calls.clear();  // keeps its capacity: no allocation in the loop
    }
}
BENCHMARK(applyThenTick);

}  // namespace
}  // namespace orvano
