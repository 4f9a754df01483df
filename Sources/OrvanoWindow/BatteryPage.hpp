#pragma once

// The Battery page: the charge and its state, the limit slider and the
// modes, the top-up and calibration sessions, the other settings and the
// schedules. It shows a BatteryView; what the user changes goes to the agent,
// and the page shows the value in force again when the agent refuses.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoWindow/AdaptiveGroup.hpp"
#include "OrvanoWindow/AgentConnection.hpp"

namespace orvano {

class BatteryPage {
  public:
    explicit BatteryPage(AgentConnection& agent);
    Gtk::Widget& widget() { return *page_; }

    void show(const BatteryView& view, const std::vector<ScheduleRule>& schedules,
              TemperatureUnit unit);

  private:
    void build();
    void applyLimit();
    void showSchedules(const std::vector<ScheduleRule>& schedules);

    AgentConnection& agent_;
    Gtk::Widget* page_ = nullptr;
    bool updating_ = false;  // set while the page shows new values: no change is sent
    TemperatureUnit unit_ = TemperatureUnit::celsius;

    Gtk::Label* charge_ = nullptr;
    Gtk::Label* state_ = nullptr;
    Gtk::Label* limit_ = nullptr;
    Gtk::Label* method_ = nullptr;
    Gtk::Label* reason_ = nullptr;
    Gtk::Scale* slider_ = nullptr;
    bool dragging_ = false;
    sigc::connection pendingLimit_;
    std::vector<Gtk::ToggleButton*> modes_;
    GtkWidget* limitRow_ = nullptr;

    Gtk::Button* topUp_ = nullptr;
    Gtk::Button* calibrate_ = nullptr;
    Gtk::Box* progressBox_ = nullptr;
    Gtk::Label* progressTitle_ = nullptr;
    Gtk::Label* progressText_ = nullptr;
    Gtk::ProgressBar* progress_ = nullptr;
    Gtk::Button* cancel_ = nullptr;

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

    GtkWidget* schedulesGroup_ = nullptr;
    std::vector<GtkWidget*> scheduleRows_;
    Gtk::SpinButton* addHour_ = nullptr;
    Gtk::SpinButton* addMinute_ = nullptr;
    Gtk::DropDown* addDays_ = nullptr;
    Gtk::DropDown* addAction_ = nullptr;
    std::vector<Gtk::Widget*> controls_;  // insensitive without an agent
    std::unique_ptr<AdaptiveGroup> adaptive_;
};

}  // namespace orvano
