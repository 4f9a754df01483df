#pragma once

// The Battery page's adaptive-charging group: the switch with its sentence,
// what adaptive charging will do next (the agent's own sentence), and "Not
// today", which skips the next charge to 100 %. Self-contained: it reads the
// agent's properties and sends its own changes.

#include <adwaita.h>
#include <gtkmm.h>

#include <optional>

#include "OrvanoApp/AgentProperties.hpp"
#include "OrvanoWindow/AgentConnection.hpp"

namespace orvano {

class AdaptiveGroup {
  public:
    explicit AdaptiveGroup(AgentConnection& agent);
    // The AdwPreferencesGroup to add to the page.
    GtkWidget* group() const { return group_; }

    // `agent` absent: no agent to take changes, the controls go insensitive.
    void show(const std::optional<AgentProperties>& agent);

  private:
    AgentConnection& agent_;
    GtkWidget* group_ = nullptr;
    GtkWidget* switchRow_ = nullptr;
    GtkWidget* stateRow_ = nullptr;
    Gtk::Switch* switch_ = nullptr;
    Gtk::Button* notToday_ = nullptr;
    bool updating_ = false;
};

}  // namespace orvano
