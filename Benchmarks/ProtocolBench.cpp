// Cost of the wire codec and of one control decision, the per-request work
// that does not touch hardware.

#include <benchmark/benchmark.h>

#include "OrvanoCore/ControlLogic.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {
namespace {

// A status as the helper reports while holding, with the version and a control output filled in,
// so the codec handles those fields as well as the flags.
Response statusResponse() {
    HelperStatus status;
    status.version = std::string(OrvanoVersion::helper);
    status.controlAvailable = true;
    status.output = ControlOutput{true, false, false, false, LEDState::green};
    status.status = ChargeStatus::holding;
    return Response::status(status);
}

Request applyRequest() {
    SessionState session;
    session.calibration = CalibrationPhase::holdFull;
    // A fractional start time makes the encoded date carry its fraction through the round trip.
    session.phaseStarted = Date{1'700'000'000.5};
    return Request::apply(ChargeSettings{}, session);
}

// The same response is encoded on every iteration, and DoNotOptimize keeps the result from being
// thrown away unused.
void BM_EncodeStatusResponse(benchmark::State& state) {
    auto response = statusResponse();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wire::encode(response));
    }
}
BENCHMARK(BM_EncodeStatusResponse);

void BM_DecodeStatusResponse(benchmark::State& state) {
    // Encoded once before the loop, and dereferenced on the assumption that encoding succeeds, so
    // the loop times decoding alone.
    auto line = *Wire::encode(statusResponse());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wire::decode<Response>(line));
    }
}
BENCHMARK(BM_DecodeStatusResponse);

void BM_EncodeApplyRequest(benchmark::State& state) {
    auto request = applyRequest();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wire::encode(request));
    }
}
BENCHMARK(BM_EncodeApplyRequest);

void BM_DecodeApplyRequest(benchmark::State& state) {
    auto line = *Wire::encode(applyRequest());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Wire::decode<Request>(line));
    }
}
BENCHMARK(BM_DecodeApplyRequest);

// The same settings, limit, reading and previous output go into every call, so the loop times one
// repeated decision. The previous output is the same one that statusResponse reports.
void BM_Decide(benchmark::State& state) {
    ChargeSettings settings;
    settings.magsafeLED = true;
    BatteryReading reading{78, 31.5, true, false};
    ControlOutput previous{true, false, false, false, LEDState::green};
    for (auto _ : state) {
        benchmark::DoNotOptimize(decide(settings, 80, reading, previous));
    }
}
BENCHMARK(BM_Decide);

}  // namespace
}  // namespace orvano
