#pragma once

// The pages built from the agent's records: History (the charge chart with
// its figures and the battery's health), Usage (applications by energy,
// sleep drain) and Chargers. Rows are kept by what they show (an
// application, a drain, a charger) and updated in place, so a reader's place
// survives a reload. A record file that cannot be read is named on its page;
// with nothing recorded yet a page says when records will appear.

#include <adwaita.h>
#include <gtkmm.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>

#include "OrvanoApp/HistoryView.hpp"
#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoWindow/ChargeChart.hpp"

namespace orvano {

// The warning over a record page while one of its files could not be read.
class RecordProblem {
  public:
    RecordProblem();
    Gtk::Box& widget() { return *box_; }
    // "The charge records could not be read (charge-recent.json, health.json)."
    // and what happens next; hidden when every file of `files` was read.
    void show(const InsightRecords& records, std::initializer_list<std::string_view> files,
              const char* sentence);

  private:
    Gtk::Box* box_ = nullptr;
    Gtk::Label* text_ = nullptr;
};

// Rows of a list box kept by key, in the order last shown.
class KeyedListRows {
  public:
    explicit KeyedListRows(Gtk::ListBox& list) : list_(list) {}
    // Shows `keys` in order: an existing row is updated by `update`, a new
    // one made by `make` then updated; rows of vanished keys go.
    void show(const std::vector<std::string>& keys, const std::function<Gtk::ListBoxRow*()>& make,
              const std::function<void(Gtk::ListBoxRow&, std::size_t)>& update);

  private:
    Gtk::ListBox& list_;
    std::vector<std::pair<std::string, Gtk::ListBoxRow*>> rows_;
};

class HistoryPage {
  public:
    HistoryPage();
    Gtk::Widget& widget() { return *page_; }
    void show(const InsightRecords& records, const std::optional<ChargeSettings>& settings,
              Date now, double localOffset);

  private:
    void rebuildChart();
    void pointAtTime(std::optional<Date> when);
    ChartColors colors() const;

    Gtk::Stack* page_ = nullptr;
    GtkWidget* empty_ = nullptr;  // AdwStatusPage
    RecordProblem problem_;
    Gtk::DrawingArea* chart_ = nullptr;
    Gtk::Label* caption_ = nullptr;
    Gtk::Label* summary_ = nullptr;
    Gtk::Label* hover_ = nullptr;
    Gtk::Label* charge_ = nullptr;
    Gtk::Label* rate_ = nullptr;
    std::vector<Gtk::ToggleButton*> windows_;
    GtkWidget* healthRows_[4] = {};

    HistoryWindow window_ = HistoryWindow::day;
    ChartModel model_;
    ChartLayout layout_;  // as last drawn: the pointer finds its time in it
    std::string summaryText_;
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
    RecordProblem problem_;
    Gtk::ListBox* apps_ = nullptr;
    Gtk::ListBox* drains_ = nullptr;
    Gtk::Label* drainsEmpty_ = nullptr;
    std::unique_ptr<KeyedListRows> appRows_;
    std::unique_ptr<KeyedListRows> drainRows_;
};

class ChargersPage {
  public:
    ChargersPage();
    Gtk::Widget& widget() { return *page_; }
    void show(const InsightRecords& records, double localOffset);

  private:
    Gtk::Widget* page_ = nullptr;
    RecordProblem problem_;
    Gtk::ListBox* list_ = nullptr;
    Gtk::Label* empty_ = nullptr;
    std::unique_ptr<KeyedListRows> rows_;
};

}  // namespace orvano
