/*
 * Builds the adaptive-charging preferences group and keeps it in step with the agent. show()
 * copies the agent's properties into the widgets, and the switch and button send their changes
 * back through the agent connection. The updating_ flag tells a change that show() makes apart
 * from a change the user makes, so redrawing the group never writes the agent's own value back to
 * it.
 */
#include "OrvanoWindow/AdaptiveGroup.hpp"

#include <algorithm>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

std::string sentence() {
    return _("Learns when you usually unplug and charges to 100 % just before.");
}

}  // namespace

AdaptiveGroup::AdaptiveGroup(AgentConnection& agent) : agent_(agent) {
    group_ = preferencesGroup(_("Full when you leave"));
    switch_ = Gtk::make_managed<Gtk::Switch>();
    switch_->set_valign(Gtk::Align::CENTER);
    switchRow_ = actionRow(_("Adaptive charging"), sentence(), switch_);
    // set_active() inside show() also fires this signal; updating_ stops that from sending Set
    // with the value that just arrived from the agent.
    switch_->property_active().signal_changed().connect([this] {
        if (!updating_) {
            agent_.set({{"adaptive", Glib::Variant<bool>::create(switch_->get_active())}});
        }
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group_), switchRow_);

    notToday_ = Gtk::make_managed<Gtk::Button>(_("Not today"));
    notToday_->set_valign(Gtk::Align::CENTER);
    notToday_->set_tooltip_text(_("Keeps the limit instead of the next charge to 100 %"));
    notToday_->signal_clicked().connect([this] { agent_.call("SkipAdaptiveCharge"); });
    stateRow_ = actionRow("", "", notToday_);
    setAccessibleName(*notToday_, _("Not today"));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group_), stateRow_);
}

void AdaptiveGroup::show(const std::optional<AgentProperties>& agent) {
    updating_ = true;
    // on is false whenever agent is absent, so each later agent-> below is reached only behind on.
    const bool on = agent && agent->settings.adaptive;
    switch_->set_active(on);
    const auto& managed = agent ? agent->managedSettings : std::vector<std::string>{};
    const bool locked = std::find(managed.begin(), managed.end(), "adaptive") != managed.end();
    // The row goes insensitive both when there is no agent and when policy locks "adaptive".
    gtk_widget_set_sensitive(switchRow_, agent.has_value() && !locked);
    setRowSubtitle(switchRow_, locked ? _("Set by the administrator's policy") : sentence());

    // The state line: the agent's sentence, in the page's words.
    gtk_widget_set_visible(stateRow_, on && !agent->adaptiveSummary.empty());
    // The title is left unchanged while the row is hidden.
    if (on) {
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(stateRow_),
                                      agent->adaptiveSummary.c_str());
    }
    // "Not today" stays in sight while adaptive charging is on, so the way
    // out is known before it is needed; it works once a charge is planned
    // or under way.
    notToday_->set_visible(on);
    // An adaptiveFullBy of 0 means no charge to 100 % is planned or under way, so the button is
    // shown but cannot be pressed.
    notToday_->set_sensitive(on && agent->adaptiveFullBy != 0);
    updating_ = false;
}

}  // namespace orvano
