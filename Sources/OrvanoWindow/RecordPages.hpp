#pragma once

// The pages built from the agent's records: History (the charge chart and
// the battery's health), Usage (applications by energy, sleep drain) and
// Chargers. Each is rebuilt from InsightRecords whenever a record file
// changes.

#include <gtkmm.h>

#include <optional>

#include "OrvanoApp/HistoryView.hpp"
#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

class HistoryPage {
  public:
    HistoryPage();
    Gtk::Widget& widget() { return *page_; }
    void show(const InsightRecords& records, const std::optional<ChargeSettings>& settings,
              Date now, double localOffset);

  private:
    void rebuildChart();
    void pointAtTime(std::optional<Date> when);

    Gtk::Widget* page_ = nullptr;
    Gtk::DrawingArea* chart_ = nullptr;
    Gtk::Label* caption_ = nullptr;
    Gtk::Label* hover_ = nullptr;
    std::vector<Gtk::ToggleButton*> windows_;
    GtkWidget* healthRows_[4] = {};

    HistoryWindow window_ = HistoryWindow::day;
    ChartModel model_;
    std::optional<Date> pointer_;
    std::vector<ChargePoint> recent_;
    std::vector<ChargePoint> coarse_;
    std::optional<ChargeSettings> settings_;
    Date now_;
    double localOffset_ = 0;
};

class UsagePage {
  public:
    UsagePage();
    Gtk::Widget& widget() { return *page_; }
    void show(const InsightRecords& records, Date now, double localOffset);

  private:
    Gtk::Widget* page_ = nullptr;
    GtkWidget* appsGroup_ = nullptr;
    Gtk::ListBox* apps_ = nullptr;
    Gtk::ListBox* drains_ = nullptr;
};

class ChargersPage {
  public:
    ChargersPage();
    Gtk::Widget& widget() { return *page_; }
    void show(const InsightRecords& records, double localOffset);

  private:
    Gtk::Widget* page_ = nullptr;
    Gtk::ListBox* list_ = nullptr;
};

}  // namespace orvano
