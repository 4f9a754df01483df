#pragma once

// The client side of the agent's D-Bus API (org.orvano.Agent1 on the system
// bus; the contract is packaging/dbus/org.orvano.Agent1.xml). Each call waits
// for its reply within a bounded time; a failure is an Error whose `name` is
// the D-Bus error name and whose `description` is the agent's sentence.
//
// A change asked with `interactive` lets polkit ask for a password: the
// call carries ALLOW_INTERACTIVE_AUTHORIZATION and, when standard input is a
// terminal, polkit's text agent (pkttyagent) runs beside the call so the
// question appears there, as systemctl does it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoApp/AgentProperties.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Schedule.hpp"

struct sd_bus;

namespace orvano {

inline constexpr const char* agentBusName = "org.orvano.Agent1";
inline constexpr const char* agentObjectPath = "/org/orvano/Agent1";
inline constexpr const char* agentInterface = "org.orvano.Agent1";

// The agent's error names, for telling its refusals apart.
namespace agentError {
inline constexpr std::string_view invalidSetting = apiErrorName(ApiErrorKind::invalidSetting);
inline constexpr std::string_view unknownSetting = apiErrorName(ApiErrorKind::unknownSetting);
inline constexpr std::string_view notAuthorized = apiErrorName(ApiErrorKind::notAuthorized);
inline constexpr std::string_view managedByPolicy = apiErrorName(ApiErrorKind::managedByPolicy);
inline constexpr std::string_view notFound = apiErrorName(ApiErrorKind::notFound);
inline constexpr std::string_view unavailable = apiErrorName(ApiErrorKind::unavailable);
inline constexpr std::string_view failed = apiErrorName(ApiErrorKind::failed);
}  // namespace agentError

struct AgentSelfTest {
    bool passed = false;
    std::string report;
};

struct AgentCall {
    // Let polkit ask the person for a password (and run the text agent when
    // standard input is a terminal).
    bool interactive = false;
    // How long to wait for the reply. A password prompt and the self test
    // take a person's time; plain calls answer at once.
    double timeoutSeconds = 25.0;
};

// Seconds to wait when a person may be typing a password.
inline constexpr double interactiveTimeout = 120.0;
// The self test drives the hardware for up to about a minute and a half.
inline constexpr double agentSelfTestTimeout = 180.0;

class AgentApiClient {
  public:
    // A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). An
    // Error with an empty name and the errno when there is no bus.
    static Result<AgentApiClient> connect();

    AgentApiClient(AgentApiClient&&) noexcept;
    AgentApiClient& operator=(AgentApiClient&&) noexcept;
    ~AgentApiClient();

    // org.freedesktop.DBus.Properties.GetAll, read into a plain struct.
    Result<AgentProperties> properties(AgentCall call = {});

    // The given keys only, as settings.json names them.
    Status set(const SettingsChange& changes, AgentCall call = {});
    // "desk", "normal" or "travel".
    Status setMode(std::string_view mode, AgentCall call = {});
    Status startTopUp(AgentCall call = {});
    Status startCalibration(AgentCall call = {});
    Status cancelSession(AgentCall call = {});

    Result<std::vector<ScheduleRule>> listSchedules(AgentCall call = {});
    // The rule's id and enabled flag are the agent's to choose; the new id
    // is returned.
    Result<std::string> addSchedule(const ScheduleRule& rule, AgentCall call = {});
    Status removeSchedule(std::string_view id, AgentCall call = {});
    Status enableSchedule(std::string_view id, bool enabled, AgentCall call = {});

    Result<AgentSelfTest> selfTest(AgentCall call = {});

  private:
    explicit AgentApiClient(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_ = nullptr;
};

// Whether `error` means no agent answers at all: no system bus, or the name
// has no owner (calls never start the agent).
bool agentAbsent(const Error& error);

// The orvanoctl exit status for a failed call (see ExitCode).
int exitStatusFor(const Error& error);

}  // namespace orvano
