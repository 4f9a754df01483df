// The application keeps its history and settings as JSON files that anything
// with the user's rights may rewrite. The first byte picks the record type and
// whether the rest is one record or a list of them; the rest is the JSON text.
// Reading must answer with a value or an error, and a value read must write
// and read back to an equal one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "OrvanoCore/Alerts.hpp"
#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/Charger.hpp"
#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "OrvanoCore/Session.hpp"

namespace {

using namespace orvano;

template <class T>
void roundTrip(std::string_view text) {
    auto value = decodeJsonText<T>(text);
    if (!value) {
        return;
    }
    // JSON text cannot hold NaN, so equality below is meaningful; a number
    // that overflowed to infinity has no JSON form and is refused here.
    auto encoded = encodeJson(*value);
    if (!encoded) {
        return;
    }
    auto again = decodeJsonText<T>(*encoded);
    if (!again || !(*again == *value)) {
        std::abort();
    }
}

template <class T>
void roundTripOneOrList(bool list, std::string_view text) {
    if (list) {
        roundTrip<std::vector<T>>(text);
    } else {
        roundTrip<T>(text);
    }
}

}  // namespace

// Selector byte: low four bits the record type (0…11; others are skipped),
// bit 4 a list of records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned kind = data[0] & 0x0F;
    const bool list = (data[0] & 0x10) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (kind) {
        case 0:
            roundTripOneOrList<ScheduleRule>(list, text);
            break;
        case 1:
            roundTripOneOrList<ChargerRecord>(list, text);
            break;
        case 2:
            roundTripOneOrList<HealthSnapshot>(list, text);
            break;
        case 3:
            roundTripOneOrList<EnergyBucket>(list, text);
            break;
        case 4:
            roundTripOneOrList<ChargePoint>(list, text);
            break;
        case 5:
            roundTripOneOrList<AppEnergy>(list, text);
            break;
        case 6:
            roundTripOneOrList<SleepSnapshot>(list, text);
            break;
        case 7:
            roundTripOneOrList<DrainEvent>(list, text);
            break;
        case 8:
            roundTripOneOrList<AlertKind>(list, text);
            break;
        case 9:
            roundTripOneOrList<TemperatureUnit>(list, text);
            break;
        case 10:
            roundTripOneOrList<ChargeSettings>(list, text);
            break;
        case 11:
            roundTripOneOrList<SessionState>(list, text);
            break;
        default:
            break;
    }
    return 0;
}
