#pragma once

// The Battery page: the charge and what the battery does, the limit slider
// and the modes, the battery's own figures, the top-up and calibration
// sessions, the other settings and the schedule rules. Its layout is
// battery.ui; this class looks the named widgets up and keeps the behaviour.
// It shows a BatteryView; what the person changes goes to the agent, and the
// page shows the value in force again when the agent refuses. Nothing but a
// deliberate act changes a setting: the wheel scrolls the page.

#include <adwaita.h>
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoApp/BatteryFacts.hpp"
#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoWindow/AdaptiveGroup.hpp"
#include "OrvanoWindow/AgentConnection.hpp"

namespace orvano {

// What the page asks of its window.
struct PageHost {
    std::function<void(const std::string& sentence)> toast;
    // A toast with one button ("Undo") that runs `act`.
    std::function<void(const std::string& sentence, const std::string& button,
                       std::function<void()> act)>
        toastWithAction;
    std::function<GtkWindow*()> window;
};

class BatteryPage {
  public:
    BatteryPage(AgentConnection& agent, PageHost host);
    ~BatteryPage();
    BatteryPage(const BatteryPage&) = delete;
    BatteryPage& operator=(const BatteryPage&) = delete;

    Gtk::Widget& widget() { return *page_; }
    // Where the keyboard starts: the limit slider.
    Gtk::Widget& firstFocus() { return *slider_; }

    void show(const BatteryView& view, const std::optional<AgentProperties>& agent,
              const BatteryFacts& facts, const std::vector<ScheduleRule>& schedules,
              TemperatureUnit unit);

  private:
    struct RuleRow {
        GtkWidget* row = nullptr;
        Gtk::Switch* enabled = nullptr;
        Gtk::Button* remove = nullptr;
    };

    void buildModes();
    void buildProtection();
    void buildScheduleEditor();
    void applyLimit();
    void askToCalibrate();
    // A change on its way: the row's spinner turns while the agent (and
    // polkit) decide, after a moment so an instant answer shows nothing.
    std::function<void()> waitOn(Gtk::Widget& spinner);
    void showFacts(const BatteryFacts& facts);
    void showSchedules(const std::vector<ScheduleRule>& schedules);
    RuleRow makeRuleRow(const ScheduleRow& item);
    void fillRuleRow(RuleRow& row, const ScheduleRow& item);
    void removeRule(const std::string& id);

    AgentConnection& agent_;
    PageHost host_;
    GtkBuilder* builder_ = nullptr;
    Gtk::Widget* page_ = nullptr;
    bool updating_ = false;  // set while the page shows new values: no change is sent
    TemperatureUnit unit_ = TemperatureUnit::celsius;
    bool calibrating_ = false;
    bool focusedOnce_ = false;

    Gtk::Label* charge_ = nullptr;
    Gtk::Label* state_ = nullptr;
    Gtk::Label* reason_ = nullptr;
    Gtk::Scale* slider_ = nullptr;
    bool dragging_ = false;
    sigc::connection pendingLimit_;
    // The limit asked for and not yet answered: the slider keeps it while
    // the page says it waits.
    std::optional<std::int64_t> limitAsked_;
    Gtk::Box* waiting_ = nullptr;
    Gtk::Label* limitNote_ = nullptr;
    std::vector<Gtk::ToggleButton*> modes_;
    GtkWidget* limitRow_ = nullptr;

    GtkWidget* factState_ = nullptr;
    GtkWidget* factPower_ = nullptr;
    GtkWidget* factTime_ = nullptr;
    GtkWidget* factTemperature_ = nullptr;
    GtkWidget* factHealth_ = nullptr;
    GtkWidget* method_ = nullptr;

    Gtk::Button* topUp_ = nullptr;
    Gtk::Button* calibrate_ = nullptr;
    Gtk::Widget* progressList_ = nullptr;
    Gtk::Label* progressTitle_ = nullptr;
    Gtk::Label* progressText_ = nullptr;
    Gtk::ProgressBar* progress_ = nullptr;

    GtkWidget* protection_ = nullptr;
    Gtk::Switch* heat_ = nullptr;
    Gtk::SpinButton* heatThreshold_ = nullptr;
    GtkWidget* heatRow_ = nullptr;
    GtkWidget* heatThresholdRow_ = nullptr;
    Gtk::SpinButton* sailing_ = nullptr;
    GtkWidget* sailingRow_ = nullptr;
    Gtk::Switch* discharge_ = nullptr;
    GtkWidget* dischargeRow_ = nullptr;
    Gtk::Switch* chargeLight_ = nullptr;
    GtkWidget* chargeLightRow_ = nullptr;
    Gtk::Switch* lowPower_ = nullptr;
    Gtk::SpinButton* lowPowerThreshold_ = nullptr;
    GtkWidget* lowPowerRow_ = nullptr;
    GtkWidget* lowPowerThresholdRow_ = nullptr;

    GtkWidget* scheduleList_ = nullptr;
    std::vector<ScheduleRule> rules_;
    std::vector<ScheduleRow> shownRows_;
    std::map<std::string, RuleRow> ruleRows_;
    GtkWidget* newSchedule_ = nullptr;
    GtkWidget* newDays_ = nullptr;
    GtkWidget* newAction_ = nullptr;
    Gtk::SpinButton* newHour_ = nullptr;
    Gtk::SpinButton* newMinute_ = nullptr;
    std::vector<Gtk::Widget*> controls_;  // insensitive without an agent
    std::unique_ptr<AdaptiveGroup> adaptive_;
};

}  // namespace orvano
