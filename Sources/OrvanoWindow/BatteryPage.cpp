/*
 * Builds the battery page from a builder file and turns every control into a call on the
 * AgentConnection, while show() repaints the page from a BatteryView, the agent's properties, the
 * battery facts and the schedule list. The constructor loads the widgets, then builds the mode
 * buttons, the protection rows and the schedule editor, adding each sendable control to controls_
 * so show() can switch them together. show() sets updating_ for its whole run, so handlers fired
 * by its own set_value and set_active calls send nothing back. The limit slider is held against
 * repaints by three states: dragging_, pendingLimit_ and limitAsked_. Slow answers show a spinner
 * through waitOn().
 */
#include "OrvanoWindow/BatteryPage.hpp"

#include <gtkmm/eventcontrollerlegacy.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "OrvanoApp/KeyedRows.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

// A key press or an accessibility change of the slider or a number field is
// sent once it has rested this long (holding an arrow key sends one change);
// a pointer drag is sent when the button is released.
constexpr unsigned settleMs = 500;
// An answer within this long shows no "waiting".
constexpr unsigned waitShownAfterMs = 300;

Glib::VariantBase int64Value(double value) {
    return Glib::Variant<gint64>::create(static_cast<gint64>(std::lround(value)));
}

// The adjustment starts at `low`, pages by five steps and has no page size; one decimal digit is
// shown only when the step is below 1. For example, spin(30, 45, 1) starts at 30, shows whole
// numbers, and Page Up moves it by 5. set_numeric keeps typed text to numbers.
Gtk::SpinButton* spin(double low, double high, double step) {
    auto* button = Gtk::make_managed<Gtk::SpinButton>(
        Gtk::Adjustment::create(low, low, high, step, step * 5, 0), step, step < 1 ? 1 : 0);
    button->set_numeric(true);
    return button;
}

// The control's note, when it has one, takes the place of the usual subtitle.
void setSensitiveRow(GtkWidget* row, const SettingControl& control, const std::string& subtitle) {
    gtk_widget_set_visible(row, control.visible);
    gtk_widget_set_sensitive(row, control.sensitive);
    setRowSubtitle(row, control.note.empty() ? subtitle : control.note);
}

// An empty fact hides its row instead of showing a blank subtitle.
void setFact(GtkWidget* row, const std::string& value) {
    gtk_widget_set_visible(row, !value.empty());
    setRowSubtitle(row, value);
}

// Schedule rows sort by their place in the agent's list; the editor stays last.
constexpr const char* orderKey = "orvano-order";

// Rows without the key read as 0. Schedule rows carry 1 to n and the editor G_MAXINT, so the
// subtraction stays within int: it ranges from -G_MAXINT to G_MAXINT.
int byOrder(GtkListBoxRow* a, GtkListBoxRow* b, gpointer) {
    const auto order = [](GtkListBoxRow* row) {
        return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), orderKey));
    };
    return order(a) - order(b);
}

using RuleDictionary = std::map<Glib::ustring, Glib::VariantBase>;

// The weekdays go out in ascending order, because std::set keeps them sorted.
RuleDictionary ruleDictionary(std::int64_t hour, std::int64_t minute,
                              const std::set<std::int64_t>& days, const std::string& action,
                              bool enabled) {
    RuleDictionary rule;
    rule["hour"] = Glib::Variant<gint64>::create(hour);
    rule["minute"] = Glib::Variant<gint64>::create(minute);
    rule["weekdays"] =
        Glib::Variant<std::vector<gint64>>::create(std::vector<gint64>(days.begin(), days.end()));
    rule["action"] = Glib::Variant<Glib::ustring>::create(action);
    rule["enabled"] = Glib::Variant<bool>::create(enabled);
    return rule;
}

// D-Bus method arguments travel as a tuple, so the single dictionary is wrapped in a one-element
// tuple.
Glib::VariantContainerBase oneArgument(const RuleDictionary& rule) {
    return Glib::VariantContainerBase::create_tuple(Glib::Variant<RuleDictionary>::create(rule));
}

}  // namespace

BatteryPage::BatteryPage(AgentConnection& agent, PageHost host)
    : agent_(agent), host_(std::move(host)) {
    builder_ = builderFor("/org/orvano/Orvano/battery.ui");
    page_ = wrapWidget(builderWidget(builder_, "page"));

    charge_ = builderWrap<Gtk::Label>(builder_, "charge");
    state_ = builderWrap<Gtk::Label>(builder_, "state");
    reason_ = builderWrap<Gtk::Label>(builder_, "reason");

    // The limit. The wheel scrolls the page; keys and the accessibility
    // interface are sent once they rest; a drag when it ends.
    slider_ = builderWrap<Gtk::Scale>(builder_, "slider");
    // Marks and the shown value use the same rounding as the value sent, so 79.6 is shown as 80 %
    // and sent as 80.
    slider_->set_format_value_func([](double v) { return percentText(std::lround(v)); });
    for (int mark : {60, 80, 100}) {
        slider_->add_mark(mark, Gtk::PositionType::BOTTOM, percentText(mark));
    }
    wheelScrollsPage(*slider_);
    // Each change during keys or accessibility input restarts the 500 ms timer, so only the value
    // that rests is sent. During a drag no timer is armed; the button release sends instead.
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
    // The capture phase lets this controller see the press before the scale handles it. Returning
    // false passes every event on, so the scale still drags normally.
    auto buttons = Gtk::EventControllerLegacy::create();
    buttons->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    buttons->signal_event().connect(
        [this](const Glib::RefPtr<const Gdk::Event>& event) {
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_PRESS) {
                dragging_ = true;
            } else if (event->get_event_type() == Gdk::Event::Type::BUTTON_RELEASE && dragging_) {
                dragging_ = false;
                // With no request outstanding, limitAsked_ falls back to -1, so a release then
                // sends the current value. While a request is in flight, a release at that same
                // value is not sent twice.
                if (pendingLimit_.connected() || slider_->get_value() != limitAsked_.value_or(-1)) {
                    pendingLimit_.disconnect();
                    applyLimit();
                }
            }
            return false;
        },
        false);
    slider_->add_controller(buttons);
    waiting_ = builderWrap<Gtk::Box>(builder_, "waiting");
    limitNote_ = builderWrap<Gtk::Label>(builder_, "limit-note");
    limitRow_ = builderWidget(builder_, "limit-row");
    // controls_ lets show() turn every sendable control on or off in one loop.
    controls_.push_back(slider_);
    buildModes();

    // The battery's own figures.
    factState_ = builderWidget(builder_, "battery-state");
    factPower_ = builderWidget(builder_, "battery-power");
    factTime_ = builderWidget(builder_, "battery-time");
    factTemperature_ = builderWidget(builder_, "battery-temperature");
    factHealth_ = builderWidget(builder_, "battery-health");
    method_ = builderWidget(builder_, "method");

    // Sessions.
    topUp_ = builderWrap<Gtk::Button>(builder_, "top-up");
    topUp_->signal_clicked().connect([this] { agent_.call("StartTopUp"); });
    calibrate_ = builderWrap<Gtk::Button>(builder_, "calibrate");
    calibrate_->signal_clicked().connect([this] { askToCalibrate(); });
    progressList_ = builderWrap<Gtk::Widget>(builder_, "session-progress");
    progressTitle_ = builderWrap<Gtk::Label>(builder_, "progress-title");
    progressText_ = builderWrap<Gtk::Label>(builder_, "progress-text");
    progress_ = builderWrap<Gtk::ProgressBar>(builder_, "progress");
    builderWrap<Gtk::Button>(builder_, "cancel")->signal_clicked().connect([this] {
        agent_.call("CancelSession");
    });
    controls_.push_back(topUp_);
    controls_.push_back(calibrate_);

    buildProtection();
    buildScheduleEditor();
    for (const char* named : {"limit-list", "session-progress", "schedule-list"}) {
        markNamed(builderWidget(builder_, named));
    }
    nameForScreenReaders(page_->gobj());
}

// Disconnecting the settle timer stops a pending applyLimit from running after the page is gone.
BatteryPage::~BatteryPage() {
    pendingLimit_.disconnect();
    g_object_unref(builder_);
}

// The buttons are made in the order desk, normal, travel. show() matches them by index against
// view.mode, and the accessible names below use the same indexes.
void BatteryPage::buildModes() {
    auto* modeBox = builderWrap<Gtk::Box>(builder_, "modes");
    struct Mode {
        ChargeMode mode;
        std::string wide;    // "Desk · 60 %", the tray's words
        std::string narrow;  // the name over the limit, where one line has no room
    };
    const Mode modes[] = {
        {ChargeMode::desk, fill(_("Desk · {}"), {percentText(60)}),
         fill(_("Desk\n{}"), {percentText(60)})},
        {ChargeMode::normal, fill(_("Normal · {}"), {percentText(80)}),
         fill(_("Normal\n{}"), {percentText(80)})},
        {ChargeMode::travel, fill(_("Travel · {}"), {percentText(100)}),
         fill(_("Travel\n{}"), {percentText(100)})},
    };
    for (const auto& [mode, wide, narrow] : modes) {
        // One line while the three fit side by side, else two lines broken
        // between the name and the limit (never "Desk" over "· 60 %"). The
        // button's accessible name says it all: the words are hidden from
        // screen readers.
        auto* button = Gtk::make_managed<Gtk::ToggleButton>();
        // The squeezer shows the wide label while it fits and falls back to the two-line one when
        // it does not.
        GtkWidget* squeezer = adw_squeezer_new();
        for (const std::string* text : {&wide, &narrow}) {
            auto* words = Gtk::make_managed<Gtk::Label>(*text);
            words->set_justify(Gtk::Justification::CENTER);
            gtk_accessible_update_state(GTK_ACCESSIBLE(words->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                                        TRUE, -1);
            adw_squeezer_add(ADW_SQUEEZER(squeezer), GTK_WIDGET(words->gobj()));
        }
        button->set_child(*wrapWidget(squeezer));
        // Grouping every later button with the first makes the three behave as radio buttons.
        if (!modes_.empty()) {
            button->set_group(*modes_.front());
        }
        const std::string name(modeName(mode));
        // Toggling fires on both the button turned off and the one turned on. Only the newly
        // active button sends, and never while show() is setting them.
        button->signal_toggled().connect([this, button, name] {
            if (!updating_ && button->get_active()) {
                agent_.setMode(name, waitOn(*waiting_));
            }
        });
        modes_.push_back(button);
        modeBox->append(*button);
        controls_.push_back(button);
    }
    setAccessibleName(*modes_[0], _("Desk mode, 60 percent"));
    setAccessibleName(*modes_[1], _("Normal mode, 80 percent"));
    setAccessibleName(*modes_[2], _("Travel mode, 100 percent"));
}

void BatteryPage::buildProtection() {
    protection_ = builderWidget(builder_, "protection");
    // Shared by the switch rows. A change is sent only when the person made it, and its settle
    // callback hides that row's spinner.
    auto send = [this](const char* key, Glib::VariantBase value, Gtk::Widget& spinner) {
        if (!updating_) {
            agent_.set({{key, value}}, {}, waitOn(spinner));
        }
    };
    // Each row has a spinner at its start that turns while its change waits.
    auto spinnerFor = [](GtkWidget* row) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_visible(false);
        spinner->set_spinning(true);
        setAccessibleName(*spinner, _("Waiting for permission…"));
        adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(spinner->gobj()));
        return spinner;
    };
    // Fills the caller's pointers for the switch and row. The inner handler copies `send`, the key
    // literal and the spinner, so it outlives this build call.
    auto switchRow = [&](Gtk::Switch*& control, GtkWidget*& row, const std::string& title,
                         const std::string& subtitle, const char* key) {
        control = Gtk::make_managed<Gtk::Switch>();
        row = actionRow(title, subtitle, control);
        auto* spinner = spinnerFor(row);
        control->property_active().signal_changed().connect([control, key, send, spinner] {
            send(key, Glib::Variant<bool>::create(control->get_active()), *spinner);
        });
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(protection_), row);
        controls_.push_back(control);
    };
    // Each row gets its own shared connection. Rapid changes on one spin button restart only that
    // row's 500 ms timer, and the handler and its timer see the same connection.
    auto spinRow = [&](Gtk::SpinButton* control, GtkWidget*& row, const std::string& title,
                       const std::string& subtitle,
                       std::function<void(double, Gtk::Widget&)> onValue) {
        row = actionRow(title, subtitle, control);
        auto* spinner = spinnerFor(row);
        wheelScrollsPage(*control);
        auto pending = std::make_shared<sigc::connection>();
        control->signal_value_changed().connect([this, control, onValue, pending, spinner] {
            if (updating_) {
                return;
            }
            pending->disconnect();
            *pending = Glib::signal_timeout().connect(
                [control, onValue, spinner] {
                    onValue(control->get_value(), *spinner);
                    return false;
                },
                settleMs);
        });
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(protection_), row);
        controls_.push_back(control);
    };
    switchRow(heat_, heatRow_, _("Heat protection"), _("Pauses charging while the battery is hot"),
              "heatProtection");
    // This range is in Celsius. show() switches it to 86–113 when the unit is Fahrenheit.
    heatThreshold_ = spin(30, 45, 1);
    spinRow(heatThreshold_, heatThresholdRow_, _("Pause charging above"), "",
            [this](double shown, Gtk::Widget& spinner) {
                // Fahrenheit is converted back before sending and rounded to a tenth. For example,
                // 104 °F gives 40 °C, and 100 °F gives 37.777…, which is sent as 37.8.
                const double celsius =
                    unit_ == TemperatureUnit::fahrenheit ? (shown - 32) * 5 / 9 : shown;
                agent_.set({{"heatThreshold",
                             Glib::Variant<double>::create(std::round(celsius * 10) / 10)}},
                           {}, waitOn(spinner));
            });
    sailing_ = spin(0, 10, 1);
    spinRow(sailing_, sailingRow_, _("Let it drop by"),
            _("Percentage points below the limit before charging starts again"),
            [this](double value, Gtk::Widget& spinner) {
                agent_.set({{"sailing", int64Value(value)}}, {}, waitOn(spinner));
            });
    switchRow(discharge_, dischargeRow_, _("Discharge to the limit"),
              _("Runs on battery while plugged in until the charge is down to the limit"),
              "discharge");
    switchRow(chargeLight_, chargeLightRow_, _("Charge light"),
              _("Shows on the charge light whether the limit holds"), "magsafeLED");
    switchRow(lowPower_, lowPowerRow_, _("Automatic power saver"),
              _("Turns on the power saver profile on battery when the charge is low"),
              "autoLowPower");
    lowPowerThreshold_ = spin(10, 50, 1);
    spinRow(lowPowerThreshold_, lowPowerThresholdRow_, _("Power saver below"),
            _("Percent of charge"), [this](double value, Gtk::Widget& spinner) {
                agent_.set({{"lowPowerThreshold", int64Value(value)}}, {}, waitOn(spinner));
            });
    // Adaptive charging's own group, after the protection settings.
    adaptive_ = std::make_unique<AdaptiveGroup>(agent_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(builderWidget(builder_, "page")),
                             ADW_PREFERENCES_GROUP(adaptive_->group()));
}

void BatteryPage::buildScheduleEditor() {
    scheduleList_ = builderWidget(builder_, "schedule-list");
    // Sorting uses the order key set in showSchedules and here, so rows follow the agent's order
    // whatever order they were appended in.
    gtk_list_box_set_sort_func(GTK_LIST_BOX(scheduleList_), byOrder, nullptr, nullptr);
    newSchedule_ = builderWidget(builder_, "new-schedule");
    g_object_set_data(G_OBJECT(newSchedule_), orderKey, GINT_TO_POINTER(G_MAXINT));
    newDays_ = builderWidget(builder_, "new-days");
    newAction_ = builderWidget(builder_, "new-action");
    newHour_ = builderWrap<Gtk::SpinButton>(builder_, "new-hour");
    newMinute_ = builderWrap<Gtk::SpinButton>(builder_, "new-minute");
    wheelScrollsPage(*newHour_);
    wheelScrollsPage(*newMinute_);
    auto* add = builderWrap<Gtk::Button>(builder_, "new-add");
    add->signal_clicked().connect([this] {
        // These arrays must follow the order of the combo rows' entries. min() maps an
        // out-of-range selection, such as no selection at all, to the last entry instead of
        // reading past an array.
        static constexpr const char* actions[] = {"desk", "normal", "travel", "calibrate"};
        const std::set<std::int64_t> days[] = {everyDay(), workdays(), weekend()};
        const guint chosenDays =
            std::min<guint>(adw_combo_row_get_selected(ADW_COMBO_ROW(newDays_)), 2);
        const guint chosenAction =
            std::min<guint>(adw_combo_row_get_selected(ADW_COMBO_ROW(newAction_)), 3);
        // On success the editor closes and the list is read again. The new row appears only
        // through that refresh and show().
        agent_.call("AddSchedule",
                    oneArgument(ruleDictionary(std::lround(newHour_->get_value()),
                                               std::lround(newMinute_->get_value()),
                                               days[chosenDays], actions[chosenAction], true)),
                    [this](const Glib::VariantContainerBase&) {
                        adw_expander_row_set_expanded(ADW_EXPANDER_ROW(newSchedule_), FALSE);
                        agent_.refreshSchedules();
                    });
    });
    controls_.push_back(Glib::wrap(newSchedule_));
}

// Returns a settle callback for a call. The spinner appears only if the answer takes longer than
// 300 ms: an answer at 120 ms cancels the timer before anything shows, while one at 2 s shows it
// from 300 ms until the callback hides it. The raw pointer needs the spinner to outlive the call.
std::function<void()> BatteryPage::waitOn(Gtk::Widget& spinner) {
    auto shown = std::make_shared<sigc::connection>();
    Gtk::Widget* widget = &spinner;
    *shown = Glib::signal_timeout().connect(
        [widget] {
            widget->set_visible(true);
            return false;
        },
        waitShownAfterMs);
    return [shown, widget] {
        shown->disconnect();
        widget->set_visible(false);
    };
}

// limitAsked_ holds the slider at the asked value until the answer arrives. Calibration is noted
// at the time of sending, so the toast matches the state in which the change was asked.
void BatteryPage::applyLimit() {
    const std::int64_t asked = std::lround(slider_->get_value());
    limitAsked_ = asked;
    const bool duringCalibration = calibrating_;
    auto waited = waitOn(*waiting_);
    agent_.set(
        {{"limit", int64Value(static_cast<double>(asked))}},
        [this, duringCalibration](const Glib::VariantContainerBase&) {
            if (duringCalibration) {
                host_.toast(_("The new limit applies when the calibration ends."));
            }
        },
        [this, asked, waited] {
            waited();
            if (limitAsked_ == asked) {
                limitAsked_.reset();
            }
        });
}

// Cancel is both the default and the close response, so Enter, Escape and closing never start a
// calibration.
void BatteryPage::askToCalibrate() {
    GtkWidget* dialog = adw_message_dialog_new(
        host_.window(), _("Calibrate the battery?"),
        _("Calibration takes four steps and usually 6 to 10 hours, most of it on battery:\n"
          "1. Charges to 100 %\n"
          "2. Holds at full for an hour\n"
          "3. Runs down on battery until nearly empty\n"
          "4. Charges back to full, then the limit returns\n"
          "Keep the adapter plugged in; the computer can be used meanwhile."));
    adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(dialog), "cancel", _("_Cancel"),
                                     "calibrate", _("_Calibrate"), nullptr);
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), "calibrate",
                                               ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "cancel");
    closeWithControlW(dialog);
    // The detailed "response::calibrate" signal fires only for that response. The unary + turns
    // the captureless lambda into the plain function pointer that G_CALLBACK needs.
    g_signal_connect(dialog, "response::calibrate",
                     G_CALLBACK(+[](AdwMessageDialog*, const char*, gpointer self) {
                         static_cast<BatteryPage*>(self)->agent_.call("StartCalibration");
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(dialog));
}

void BatteryPage::show(const BatteryView& view, const std::optional<AgentProperties>& agent,
                       const BatteryFacts& facts, const std::vector<ScheduleRule>& schedules,
                       TemperatureUnit unit) {
    // Cleared again at the end, after every setter below has run.
    updating_ = true;
    unit_ = unit;
    // True only when an agent is present, which later lets the note code dereference `agent` once
    // calibrating_ holds.
    calibrating_ = agent && agent->session == "calibration";
    // Without the agent the window read the battery itself.
    std::string charge = view.charge;
    // With no agent, the view's charge text is replaced by the percentage the window read itself,
    // when it has one.
    if (!agent && facts.percent) {
        charge = percentText(*facts.percent);
    }
    charge_->set_text(charge);
    setAccessibleName(*charge_, fill(_("Charge {}"), {charge}));
    state_->set_text(stateBesideIntent(facts, agent, view.state));
    reason_->set_text(view.reason);
    reason_->set_visible(!view.reason.empty());

    // A drag, a key still settling or a change awaiting its answer keeps the
    // slider where the person put it; otherwise it shows what is stored.
    if (!dragging_ && !pendingLimit_.connected() && !limitAsked_) {
        slider_->set_value(static_cast<double>(view.sliderValue));
    }
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        // The view's mode index selects the button built at the same position in buildModes.
        modes_[i]->set_active(static_cast<std::size_t>(view.mode) == i);
    }
    // No battery: nothing to limit, whether the agent says so or the window
    // found none itself.
    SettingControl limitControl = view.limitControl;
    if (!agent && !facts.present) {
        limitControl.note = _("This computer has no battery, so there is no charge to limit.");
    }
    std::string note = limitControl.note;
    // While calibration holds a different limit in force, the stored limit is named as pending.
    // For example, stored 80 with 100 in force reads "The limit of 80 % applies…". A negative
    // limitInForce leaves the note alone.
    if (calibrating_ && agent->limitInForce >= 0 && agent->settings.limit != agent->limitInForce) {
        note = fill(_("The limit of {} applies when the calibration ends."),
                    {percentText(agent->settings.limit)});
    }
    limitNote_->set_text(note);
    limitNote_->set_visible(!note.empty());
    // Computed before the loop below, which would otherwise enable the slider and modes whenever
    // controls are enabled.
    const bool limitSensitive = view.controlsSensitive && limitControl.sensitive;

    showFacts(facts);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(method_),
                                view.method.empty() ? _("Not controlled") : view.method.c_str());

    topUp_->set_sensitive(view.canStartSession);
    calibrate_->set_sensitive(view.canStartSession);
    progressList_->set_visible(view.sessionRunning);
    progressTitle_->set_text(view.sessionTitle);
    progressText_->set_text(view.sessionProgress);
    progress_->set_fraction(view.sessionFraction);

    const auto& s = view.settings;
    heat_->set_active(s.heatProtection);
    setSensitiveRow(heatRow_, view.heatProtection, _("Pauses charging while the battery is hot"));
    // These bounds are the Celsius range 30–45 converted: 30 × 9/5 + 32 = 86, and 45 gives 113.
    if (unit == TemperatureUnit::fahrenheit) {
        heatThreshold_->set_range(86, 113);
    } else {
        heatThreshold_->set_range(30, 45);
    }
    // Rounded to a whole number, because the spin button shows no decimals.
    heatThreshold_->set_value(std::round(value(unit, s.heatThreshold)));
    setSensitiveRow(heatThresholdRow_, view.heatProtection,
                    fill(_("Charging pauses at {}"), {text(unit, s.heatThreshold)}));
    // Replaces the sensitivity set just above: the threshold can change only while heat protection
    // is both allowed and switched on.
    gtk_widget_set_sensitive(heatThresholdRow_, view.heatProtection.sensitive && s.heatProtection);
    sailing_->set_value(static_cast<double>(s.sailing));
    setSensitiveRow(sailingRow_, view.sailing,
                    fill(_("Charging starts again below {}"),
                         {percentText(std::max<std::int64_t>(0, s.limit - s.sailing))}));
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

    // When controls are enabled, top-up and calibrate keep the canStartSession sensitivity set
    // earlier. The slider and modes are overridden again just below by limitSensitive.
    for (auto* control : controls_) {
        if (!view.controlsSensitive) {
            control->set_sensitive(false);
        } else if (control != topUp_ && control != calibrate_) {
            control->set_sensitive(true);
        }
    }
    gtk_widget_set_sensitive(limitRow_, limitSensitive);
    slider_->set_sensitive(limitSensitive);
    // The keyboard starts on the limit as soon as it can take a change.
    if (limitSensitive && !focusedOnce_) {
        focusedOnce_ = true;
        slider_->grab_focus();
    }
    for (auto* mode : modes_) {
        mode->set_sensitive(limitSensitive);
    }
    showSchedules(schedules);
    // Adaptive charging gets the agent's properties only while controls are usable. Otherwise it
    // gets nothing, the same as when the agent is absent.
    adaptive_->show(view.controlsSensitive ? agent_.snapshot() : std::nullopt);
    updating_ = false;
}

void BatteryPage::showFacts(const BatteryFacts& facts) {
    setFact(factState_, facts.state);
    setFact(factPower_, facts.power);
    setFact(factTime_, facts.time);
    setFact(factTemperature_, facts.temperature);
    setFact(factHealth_, facts.health);
}

// rules_ keeps the full rules so removeRule can rebuild one for undo. When keyedChange finds
// nothing removed, inserted or updated, rows and order are left as they are.
void BatteryPage::showSchedules(const std::vector<ScheduleRule>& schedules) {
    rules_ = schedules;
    const auto next = scheduleRows(schedules);
    const auto change = keyedChange(shownRows_, next, [](const ScheduleRow& r) { return r.id; });
    if (change.empty()) {
        return;
    }
    // Every removed id was shown before, so it has an entry in ruleRows_.
    for (const auto& id : change.removed) {
        auto it = ruleRows_.find(id);
        gtk_list_box_remove(GTK_LIST_BOX(scheduleList_), it->second.row);
        ruleRows_.erase(it);
    }
    for (auto i : change.inserted) {
        ruleRows_[next[i].id] = makeRuleRow(next[i]);
    }
    for (auto i : change.updated) {
        fillRuleRow(ruleRows_[next[i].id], next[i]);
    }
    // Orders run from 1 to n in the agent's order, below the editor's G_MAXINT. Invalidating the
    // sort applies them.
    for (std::size_t i = 0; i < next.size(); ++i) {
        g_object_set_data(G_OBJECT(ruleRows_[next[i].id].row), orderKey,
                          GINT_TO_POINTER(static_cast<int>(i) + 1));
    }
    gtk_list_box_invalidate_sort(GTK_LIST_BOX(scheduleList_));
    shownRows_ = next;
}

// Creates and appends the row. Filling it happens during show(), while updating_ is set, so
// setting the switch does not send EnableSchedule.
BatteryPage::RuleRow BatteryPage::makeRuleRow(const ScheduleRow& item) {
    RuleRow made;
    made.enabled = Gtk::make_managed<Gtk::Switch>();
    const std::string id = item.id;
    made.enabled->property_active().signal_changed().connect([this, enabled = made.enabled, id] {
        if (!updating_) {
            // Sends the id and the new state, then reads the list again on success so the row
            // reflects what the agent stored.
            agent_.call("EnableSchedule",
                        Glib::VariantContainerBase::create_tuple(
                            {Glib::Variant<Glib::ustring>::create(id),
                             Glib::Variant<bool>::create(enabled->get_active())}),
                        [this](const Glib::VariantContainerBase&) { agent_.refreshSchedules(); });
        }
    });
    made.remove = Gtk::make_managed<Gtk::Button>();
    made.remove->set_icon_name("user-trash-symbolic");
    made.remove->add_css_class("flat");
    made.remove->set_valign(Gtk::Align::CENTER);
    made.remove->signal_clicked().connect([this, id] { removeRule(id); });
    made.row = actionRow(item.title, item.action, made.enabled);
    adw_action_row_add_suffix(ADW_ACTION_ROW(made.row), GTK_WIDGET(made.remove->gobj()));
    gtk_list_box_append(GTK_LIST_BOX(scheduleList_), made.row);
    nameForScreenReaders(made.row);
    fillRuleRow(made, item);
    return made;
}

void BatteryPage::fillRuleRow(RuleRow& row, const ScheduleRow& item) {
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row.row), item.title.c_str());
    setRowSubtitle(row.row, item.action);
    row.enabled->set_active(item.enabled);
    setAccessibleName(*row.remove, fill(_("Remove schedule {}"), {item.title}));
}

// An id no longer in rules_ is ignored. The rule and its title are copied before the call, because
// the refresh replaces rules_.
void BatteryPage::removeRule(const std::string& id) {
    auto found = std::find_if(rules_.begin(), rules_.end(),
                              [&](const ScheduleRule& rule) { return rule.id.text() == id; });
    if (found == rules_.end()) {
        return;
    }
    const ScheduleRule rule = *found;
    const std::string title = scheduleRows({rule}).front().title;
    agent_.call(
        "RemoveSchedule",
        Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(id)),
        [this, rule, title](const Glib::VariantContainerBase&) {
            agent_.refreshSchedules();
            // Undo sends AddSchedule with the removed rule's time, days, action and enabled state.
            host_.toastWithAction(fill(_("Schedule {} removed"), {title}), _("Undo"), [this, rule] {
                agent_.call(
                    "AddSchedule",
                    oneArgument(ruleDictionary(rule.hour, rule.minute, rule.weekdays,
                                               std::string(toString(rule.action)), rule.enabled)),
                    [this](const Glib::VariantContainerBase&) { agent_.refreshSchedules(); });
            });
        });
}

}  // namespace orvano
