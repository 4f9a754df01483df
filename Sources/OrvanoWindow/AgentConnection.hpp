#pragma once

// The window's link to org.orvano.Agent1 on the system bus: a GDBus proxy on
// the GLib main loop. It follows the agent coming and going and its
// PropertiesChanged signals, and turns the cached properties into an
// AgentProperties. Calls are asynchronous and allow interactive authorisation,
// so polkit's agent can ask for a password without blocking the window.

#include <giomm.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano {

class AgentConnection {
  public:
    // A failed call: the D-Bus error name ("" when the call never reached
    // the agent) and the agent's sentence.
    struct Failure {
        std::string name;
        std::string sentence;
    };

    // `onChange` runs after every change of the agent's presence or
    // properties; `onError` when a call fails.
    AgentConnection(std::function<void()> onChange, std::function<void(Failure)> onError);

    // Absent while no agent owns the name.
    std::optional<AgentProperties> snapshot() const;
    const std::vector<ScheduleRule>& schedules() const { return schedules_; }

    // Each call reports failure through onError and then onChange (so the
    // controls return to the values in force); `done` runs on success and
    // `settled` once the call is answered either way, before the others.
    // Changes may wait on polkit asking for a password.
    using Done = std::function<void(const Glib::VariantContainerBase&)>;
    void set(const std::map<std::string, Glib::VariantBase>& changes, Done done = {},
             std::function<void()> settled = {});
    void setMode(const std::string& mode, std::function<void()> settled = {});
    void call(const std::string& method, const Glib::VariantContainerBase& parameters = {},
              Done done = {}, std::function<void()> settled = {});
    // Reads the rules again: from the Schedules property when the agent
    // has it, otherwise by ListSchedules.
    void refreshSchedules();

  private:
    void onProxy(const Glib::RefPtr<Gio::AsyncResult>& result);
    void ownerChanged();
    // False when the agent has no Schedules property (an older agent).
    bool schedulesFromProperty();

    std::function<void()> onChange_;
    std::function<void(Failure)> onError_;
    Glib::RefPtr<Gio::DBus::Proxy> proxy_;
    std::vector<ScheduleRule> schedules_;
};

// The sentence of a failed call, without GDBus's "GDBus.Error:name: " prefix.
std::string errorSentence(const Glib::Error& error);

}  // namespace orvano
