#include "OrvanoWindow/BatteryPage.hpp"

#include <gtkmm/eventcontrollerlegacy.h>

#include <cmath>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

// A keyboard or accessibility change of the slider is sent once it rests
// this long; a pointer drag is sent when the button is released.
constexpr unsigned settleMs = 400;

Glib::VariantBase int64Value(double value) {
    return Glib::Variant<gint64>::create(static_cast<gint64>(std::lround(value)));
}

Gtk::SpinButton* spin(double low, double high, double step) {
    auto* button = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(low, low, high, step, step * 5, 0), step, step < 1 ? 1 : 0);
    button->set_numeric(true);
    return button;
}

void setSensitiveRow(GtkWidget* row, const SettingControl& control, const std::string& subtitle) {
    gtk_widget_set_visible(row, control.visible);
    gtk_widget_set_sensitive(row, control.sensitive);
    setRowSubtitle(row, control.note.empty() ? subtitle : control.note);
}

}  // namespace

BatteryPage::BatteryPage(AgentConnection& agent) : agent_(agent) {
    build();
}

void BatteryPage::build() {
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("battery-page");

    // The charge, large, and the state under it.
    GtkWidget* header = preferencesGroup("");
    auto* headerBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    headerBox->set_halign(Gtk::Align::CENTER);
    headerBox->set_margin_top(6);
    charge_ = label("—", "orvano-charge");
    charge_->set_xalign(0.5);
    setAccessibleName(*charge_, _("Charge"));
    state_ = label("", "title-3");
    state_->set_xalign(0.5);
    state_->set_justify(Gtk::Justification::CENTER);
    limit_ = label("", "dim-label");
    limit_->set_xalign(0.5);
    method_ = label("", "dim-label");
    method_->set_xalign(0.5);
    method_->add_css_class("caption");
    reason_ = label("", "warning");
    reason_->set_xalign(0.5);
    reason_->set_justify(Gtk::Justification::CENTER);
    for (auto* l : {charge_, state_, limit_, method_, reason_}) {
        headerBox->append(*l);
    }
    addToGroup(header, *headerBox);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(header));

    // The limit: slider and modes.
    GtkWidget* limitGroup = preferencesGroup(_("Charge Limit"));
    auto* sliderBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    sliderBox->set_margin(12);
    slider_ = Gtk::make_managed<Gtk::Scale>(Gtk::Adjustment::create(80, 20, 100, 1, 5, 0),
                                            Gtk::Orientation::HORIZONTAL);
    slider_->set_digits(0);
    slider_->set_round_digits(0);
    slider_->set_draw_value(true);
    slider_->set_value_pos(Gtk::PositionType::TOP);
    slider_->set_format_value_func([](double v) { return percentText(std::lround(v)); });
    for (int mark : {60, 80, 100}) {
        slider_->add_mark(mark, Gtk::PositionType::BOTTOM, percentText(mark));
    }
    slider_->set_hexpand(true);
    setAccessibleName(*slider_, _("Charge limit"));
    slider_->signal_value_changed().connect([this] {
        if (updating_) {
            return;
        }
        pendingLimit_.disconnect();
        if (!dragging_) {
            pendingLimit_ = Glib::signal_timeout().connect(
                [this] {
                    applyLimit();
                    return false;
                },
                settleMs);
        }
    });
    // A drag is sent when the button comes up, not at each step.
    auto buttons = Gtk::EventControllerLegacy::create();
    buttons->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    buttons->signal_event().connect(
        [this](const Glib::RefPtr<const Gdk::Event>& event) {
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_PRESS) {
                dragging_ = true;
            } else if (event->get_event_type() == Gdk::Event::Type::BUTTON_RELEASE && dragging_) {
                dragging_ = false;
                pendingLimit_.disconnect();
                applyLimit();
            }
            return false;
        },
        false);
    slider_->add_controller(buttons);
    sliderBox->append(*slider_);

    auto* modeBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    modeBox->add_css_class("linked");
    modeBox->set_halign(Gtk::Align::CENTER);
    const std::pair<ChargeMode, std::string> modes[] = {
        {ChargeMode::desk, fill(_("Desk · {}"), {percentText(60)})},
        {ChargeMode::normal, fill(_("Normal · {}"), {percentText(80)})},
        {ChargeMode::travel, fill(_("Travel · {}"), {percentText(100)})},
    };
    for (const auto& [mode, title] : modes) {
        auto* button = Gtk::make_managed<Gtk::ToggleButton>(title);
        if (!modes_.empty()) {
            button->set_group(*modes_.front());
        }
        const std::string name(modeName(mode));
        button->signal_toggled().connect([this, button, name] {
            if (!updating_ && button->get_active()) {
                agent_.setMode(name);
            }
        });
        modes_.push_back(button);
        modeBox->append(*button);
        controls_.push_back(button);
    }
    setAccessibleName(*modes_[0], _("Desk mode, 60 percent"));
    setAccessibleName(*modes_[1], _("Normal mode, 80 percent"));
    setAccessibleName(*modes_[2], _("Travel mode, 100 percent"));
    sliderBox->append(*modeBox);
    auto* limitCard = Gtk::make_managed<Gtk::ListBox>();
    limitCard->add_css_class("boxed-list");
    limitCard->set_selection_mode(Gtk::SelectionMode::NONE);
    auto* limitRow = Gtk::make_managed<Gtk::ListBoxRow>();
    limitRow->set_activatable(false);
    limitRow->set_child(*sliderBox);
    limitCard->append(*limitRow);
    limitRow_ = GTK_WIDGET(limitRow->gobj());
    addToGroup(limitGroup, *limitCard);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(limitGroup));

    // Sessions.
    GtkWidget* sessions = preferencesGroup(_("Charge Sessions"));
    topUp_ = Gtk::make_managed<Gtk::Button>(_("Top Up"));
    topUp_->signal_clicked().connect([this] { agent_.call("StartTopUp"); });
    adw_preferences_group_add(
        ADW_PREFERENCES_GROUP(sessions),
        actionRow(_("Top up to 100 % now"), _("Charges fully once; the limit returns afterwards"),
                  topUp_));
    calibrate_ = Gtk::make_managed<Gtk::Button>(_("Calibrate"));
    calibrate_->signal_clicked().connect([this] { agent_.call("StartCalibration"); });
    adw_preferences_group_add(
        ADW_PREFERENCES_GROUP(sessions),
        actionRow(_("Calibrate"),
                  _("Charges to full, holds an hour, runs down and charges back to full"),
                  calibrate_));
    progressBox_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    progressBox_->set_margin(12);
    auto* progressLines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    progressLines->set_hexpand(true);
    progressTitle_ = label("", "heading");
    progressText_ = label("", "dim-label");
    progress_ = Gtk::make_managed<Gtk::ProgressBar>();
    setAccessibleName(*progress_, _("Session progress"));
    progressLines->append(*progressTitle_);
    progressLines->append(*progress_);
    progressLines->append(*progressText_);
    cancel_ = Gtk::make_managed<Gtk::Button>(_("Cancel"));
    cancel_->add_css_class("destructive-action");
    cancel_->set_valign(Gtk::Align::CENTER);
    cancel_->signal_clicked().connect([this] { agent_.call("CancelSession"); });
    setAccessibleName(*cancel_, _("Cancel session"));
    progressBox_->append(*progressLines);
    progressBox_->append(*cancel_);
    auto* progressList = Gtk::make_managed<Gtk::ListBox>();
    progressList->add_css_class("boxed-list");
    progressList->set_selection_mode(Gtk::SelectionMode::NONE);
    progressList->set_margin_top(12);
    progressList->append(*progressBox_);
    progressBox_->get_parent()->set_focusable(false);
    addToGroup(sessions, *progressList);
    progressList->set_name("session-progress");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(sessions));
    controls_.push_back(topUp_);
    controls_.push_back(calibrate_);

    // The other settings.
    GtkWidget* settings = preferencesGroup(_("Protection"));
    auto send = [this](const char* key, Glib::VariantBase value) {
        if (!updating_) {
            agent_.set({{key, value}});
        }
    };
    auto switchRow = [&](Gtk::Switch*& control, GtkWidget*& row, const std::string& title,
                         const std::string& subtitle, const char* key) {
        control = Gtk::make_managed<Gtk::Switch>();
        row = actionRow(title, subtitle, control);
        control->property_active().signal_changed().connect([control, key, send] {
            send(key, Glib::Variant<bool>::create(control->get_active()));
        });
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(settings), row);
        controls_.push_back(control);
    };
    auto spinRow = [&](Gtk::SpinButton* control, GtkWidget*& row, const std::string& title,
                       const std::string& subtitle, std::function<void(double)> onValue) {
        row = actionRow(title, subtitle, control);
        auto pending = std::make_shared<sigc::connection>();
        control->signal_value_changed().connect([this, control, onValue, pending] {
            if (updating_) {
                return;
            }
            pending->disconnect();
            *pending = Glib::signal_timeout().connect(
                [control, onValue] {
                    onValue(control->get_value());
                    return false;
                },
                settleMs);
        });
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(settings), row);
        controls_.push_back(control);
    };
    switchRow(heat_, heatRow_, _("Heat protection"), _("Pauses charging while the battery is hot"),
              "heatProtection");
    heatThreshold_ = spin(30, 45, 1);
    spinRow(heatThreshold_, heatThresholdRow_, _("Heat threshold"), "", [this](double shown) {
        const double celsius = unit_ == TemperatureUnit::fahrenheit ? (shown - 32) * 5 / 9 : shown;
        agent_.set(
            {{"heatThreshold", Glib::Variant<double>::create(std::round(celsius * 10) / 10)}});
    });
    sailing_ = spin(0, 10, 1);
    spinRow(sailing_, sailingRow_, _("Sailing"),
            _("Points the charge may fall below the limit before charging resumes"),
            [this](double value) {
                agent_.set({{"sailing", int64Value(value)}});
            });
    switchRow(discharge_, dischargeRow_, _("Discharge to the limit"),
              _("Runs on battery while plugged in until the charge is down to the limit"),
              "discharge");
    switchRow(chargeLight_, chargeLightRow_, _("Charge light"),
              _("Shows on the charge light whether the limit holds"), "magsafeLED");
    switchRow(lowPower_, lowPowerRow_, _("Automatic low power"),
              _("Turns on the power saver profile on battery when the charge is low"),
              "autoLowPower");
    lowPowerThreshold_ = spin(10, 50, 1);
    spinRow(lowPowerThreshold_, lowPowerThresholdRow_, _("Low power below"), _("Percent of charge"),
            [this](double value) {
                agent_.set({{"lowPowerThreshold", int64Value(value)}});
            });
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(settings));
    adaptive_ = std::make_unique<AdaptiveGroup>(agent_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(adaptive_->group()));

    // Schedules.
    schedulesGroup_ =
        preferencesGroup(_("Schedules"), _("Changes the mode or calibrates at set times"));
    auto* addBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    addHour_ = spin(0, 23, 1);
    addHour_->set_value(7);
    addHour_->set_wrap(true);
    setAccessibleName(*addHour_, _("Hour"));
    addMinute_ = spin(0, 59, 1);
    addMinute_->set_wrap(true);
    setAccessibleName(*addMinute_, _("Minute"));
    addDays_ = Gtk::make_managed<Gtk::DropDown>(
        std::vector<Glib::ustring>{_("Every day"), _("Monday to Friday"), _("Weekends")});
    setAccessibleName(*addDays_, _("Days"));
    addAction_ = Gtk::make_managed<Gtk::DropDown>(std::vector<Glib::ustring>{
        _("Desk mode"), _("Normal mode"), _("Travel mode"), _("Calibrate")});
    setAccessibleName(*addAction_, _("Action"));
    auto* add = Gtk::make_managed<Gtk::Button>(_("Add"));
    add->add_css_class("suggested-action");
    setAccessibleName(*add, _("Add schedule"));
    add->signal_clicked().connect([this] {
        static constexpr const char* actions[] = {"desk", "normal", "travel", "calibrate"};
        const std::set<std::int64_t> days[] = {everyDay(), workdays(), weekend()};
        std::map<Glib::ustring, Glib::VariantBase> rule;
        rule["hour"] = int64Value(addHour_->get_value());
        rule["minute"] = int64Value(addMinute_->get_value());
        const auto& chosen = days[std::min<guint>(addDays_->get_selected(), 2)];
        rule["weekdays"] = Glib::Variant<std::vector<gint64>>::create(
            std::vector<gint64>(chosen.begin(), chosen.end()));
        rule["action"] = Glib::Variant<Glib::ustring>::create(
            actions[std::min<guint>(addAction_->get_selected(), 3)]);
        rule["enabled"] = Glib::Variant<bool>::create(true);
        agent_.call("AddSchedule",
                    Glib::VariantContainerBase::create_tuple(
                        Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(rule)),
                    [this](const Glib::VariantContainerBase&) { agent_.refreshSchedules(); });
    });
    auto* colon = label(":");
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{addHour_, colon, addMinute_, addDays_,
                                                              addAction_, add}) {
        w->set_valign(Gtk::Align::CENTER);
        addBox->append(*w);
    }
    GtkWidget* addRow = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(addRow), _("New schedule"));
    adw_action_row_add_suffix(ADW_ACTION_ROW(addRow), GTK_WIDGET(addBox->gobj()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(schedulesGroup_), addRow);
    for (Gtk::Widget* w :
         std::initializer_list<Gtk::Widget*>{addHour_, addMinute_, addDays_, addAction_, add}) {
        controls_.push_back(w);
    }
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(schedulesGroup_));
}

void BatteryPage::applyLimit() {
    agent_.set({{"limit", int64Value(slider_->get_value())}});
}

void BatteryPage::show(const BatteryView& view, const std::vector<ScheduleRule>& schedules,
                       TemperatureUnit unit) {
    updating_ = true;
    unit_ = unit;
    charge_->set_text(view.charge);
    state_->set_text(view.state);
    limit_->set_text(view.limit);
    method_->set_text(view.method);
    method_->set_visible(!view.method.empty());
    reason_->set_text(view.reason);
    reason_->set_visible(!view.reason.empty());

    // A drag in progress keeps its value; anything else shows what is stored.
    if (!dragging_ && !pendingLimit_.connected()) {
        slider_->set_value(static_cast<double>(view.sliderValue));
    }
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        modes_[i]->set_active(static_cast<std::size_t>(view.mode) == i);
    }
    const bool limitSensitive = view.controlsSensitive && view.limitControl.sensitive;
    gtk_widget_set_sensitive(limitRow_, limitSensitive);
    slider_->set_sensitive(limitSensitive);
    slider_->set_tooltip_text(view.limitControl.note);

    topUp_->set_sensitive(view.canStartSession);
    calibrate_->set_sensitive(view.canStartSession);
    progressBox_->get_parent()->get_parent()->set_visible(view.sessionRunning);
    progressTitle_->set_text(view.sessionTitle);
    progressText_->set_text(view.sessionProgress);
    progress_->set_fraction(view.sessionFraction);

    const auto& s = view.settings;
    heat_->set_active(s.heatProtection);
    setSensitiveRow(heatRow_, view.heatProtection, _("Pauses charging while the battery is hot"));
    if (unit == TemperatureUnit::fahrenheit) {
        heatThreshold_->set_range(86, 113);
    } else {
        heatThreshold_->set_range(30, 45);
    }
    heatThreshold_->set_value(std::round(value(unit, s.heatThreshold)));
    setSensitiveRow(heatThresholdRow_, view.heatProtection,
                    fill(_("Charging pauses at {}"), {text(unit, s.heatThreshold)}));
    gtk_widget_set_sensitive(heatThresholdRow_, view.heatProtection.sensitive && s.heatProtection);
    sailing_->set_value(static_cast<double>(s.sailing));
    setSensitiveRow(sailingRow_, view.sailing,
                    _("Points the charge may fall below the limit before charging resumes"));
    discharge_->set_active(s.discharge);
    setSensitiveRow(dischargeRow_, view.discharge,
                    _("Runs on battery while plugged in until the charge is down to the limit"));
    chargeLight_->set_active(s.magsafeLED);
    setSensitiveRow(chargeLightRow_, view.chargeLight,
                    _("Shows on the charge light whether the limit holds"));
    lowPower_->set_active(s.autoLowPower);
    setSensitiveRow(lowPowerRow_, view.autoLowPower,
                    _("Turns on the power saver profile on battery when the charge is low"));
    lowPowerThreshold_->set_value(static_cast<double>(s.lowPowerThreshold));
    gtk_widget_set_sensitive(lowPowerThresholdRow_, view.autoLowPower.sensitive && s.autoLowPower);

    for (auto* control : controls_) {
        if (!view.controlsSensitive) {
            control->set_sensitive(false);
        } else if (control != topUp_ && control != calibrate_) {
            control->set_sensitive(true);
        }
    }
    showSchedules(schedules);
    adaptive_->show(view.controlsSensitive ? agent_.snapshot() : std::nullopt);
    updating_ = false;
}

void BatteryPage::showSchedules(const std::vector<ScheduleRule>& schedules) {
    for (GtkWidget* row : scheduleRows_) {
        adw_preferences_group_remove(ADW_PREFERENCES_GROUP(schedulesGroup_), row);
    }
    scheduleRows_.clear();
    for (const auto& item : scheduleRows(schedules)) {
        auto* enabled = Gtk::make_managed<Gtk::Switch>();
        enabled->set_active(item.enabled);
        const std::string id = item.id;
        enabled->property_active().signal_changed().connect([this, enabled, id] {
            if (!updating_) {
                agent_.call(
                    "EnableSchedule",
                    Glib::VariantContainerBase::create_tuple(
                        {Glib::Variant<Glib::ustring>::create(id),
                         Glib::Variant<bool>::create(enabled->get_active())}),
                    [this](const Glib::VariantContainerBase&) { agent_.refreshSchedules(); });
            }
        });
        auto* remove = Gtk::make_managed<Gtk::Button>();
        remove->set_icon_name("user-trash-symbolic");
        remove->add_css_class("flat");
        remove->set_valign(Gtk::Align::CENTER);
        remove->signal_clicked().connect([this, id] {
            agent_.call(
                "RemoveSchedule",
                Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(id)),
                [this](const Glib::VariantContainerBase&) { agent_.refreshSchedules(); });
        });
        GtkWidget* row = actionRow(item.title, item.action, enabled);
        setAccessibleName(*remove, fill(_("Remove schedule {}"), {item.title}));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(remove->gobj()));
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(schedulesGroup_), row);
        scheduleRows_.push_back(row);
    }
}

}  // namespace orvano
