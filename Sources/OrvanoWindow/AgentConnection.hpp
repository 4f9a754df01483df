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
    // `onChange` runs after every change of the agent's presence or
    // properties; `onError` with the API's sentence when a call fails.
    AgentConnection(std::function<void()> onChange, std::function<void(std::string)> onError);

    // Absent while no agent owns the name.
    std::optional<AgentProperties> snapshot() const;
    const std::vector<ScheduleRule>& schedules() const { return schedules_; }

    // Each call reports failure through onError and then onChange (so the
    // controls return to the values in force); `done` runs on success.
    void set(const std::map<std::string, Glib::VariantBase>& changes);
    void setMode(const std::string& mode);
    void call(const std::string& method, const Glib::VariantContainerBase& parameters = {},
              std::function<void(const Glib::VariantContainerBase&)> done = {});
    void refreshSchedules();

  private:
    void onProxy(const Glib::RefPtr<Gio::AsyncResult>& result);
    void ownerChanged();

    std::function<void()> onChange_;
    std::function<void(std::string)> onError_;
    Glib::RefPtr<Gio::DBus::Proxy> proxy_;
    std::vector<ScheduleRule> schedules_;
};

// The sentence of a failed call, without GDBus's "GDBus.Error:name: " prefix.
std::string errorSentence(const Glib::Error& error);

}  // namespace orvano
