#pragma once

// The application window: a header bar with the page switcher and the main
// menu, a notice when the agent or the helper is missing, the four pages in a
// view stack, and toasts for the API's refusals. It redraws on the agent's
// signals and on changes of the record files; nothing polls.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoWindow/AgentConnection.hpp"
#include "OrvanoWindow/BatteryPage.hpp"
#include "OrvanoWindow/RecordPages.hpp"

namespace orvano {

struct WindowOptions {
    std::string stateFolder;   // the agent's records
    std::string configFolder;  // the user's choices; "" when there is no home
};

class MainWindow : public Gtk::ApplicationWindow {
  public:
    MainWindow(const WindowOptions& options);
    ~MainWindow() override;

    void showPreferences();
    // Ctrl+? and the main menu's "Keyboard Shortcuts".
    void showShortcuts();
    // "battery", "history", "usage" or "chargers".
    void showPage(const std::string& name);
    void toast(const std::string& sentence);
    void toast(const std::string& sentence, const std::string& button, std::function<void()> act);

  protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    void showSwitchers();
    void showAgent();
    void loadRecords();
    void reloadChangedRecords();
    void showRecords();
    // A failed call: a refusal as one plain sentence with the technical
    // reason behind "Details" (once while it shows), anything else as is.
    void failed(const AgentConnection::Failure& failure);
    void showDetails(const std::string& heading, const std::string& details);
    // Starts the notice's systemd unit (polkit may ask for a password).
    void startUnit();

    WindowOptions options_;
    LinuxEnv env_;
    AgentConnection agent_;
    TemperatureUnit unit_ = TemperatureUnit::celsius;
    InsightRecords records_;
    std::optional<ChargeSettings> settings_;

    GtkWidget* toasts_ = nullptr;
    AdwToast* refusal_ = nullptr;  // the refusal showing, if any
    std::string refusalDetails_;
    GtkWidget* stack_ = nullptr;
    // The header's title: the page switcher on a wide window, the plain
    // title on a narrow one (both kept while out of the header).
    GtkWidget* header_ = nullptr;
    GtkWidget* switcherTitle_ = nullptr;
    GtkWidget* plainTitle_ = nullptr;
    GtkWidget* bar_ = nullptr;  // the switcher at the bottom
    bool narrow_ = false;
    sigc::connection pendingSwitchers_;
    Gtk::Box* notice_ = nullptr;
    Gtk::Label* noticeText_ = nullptr;
    Gtk::Button* noticeStart_ = nullptr;
    std::string noticeUnit_;
    sigc::connection factsTimer_;
    std::unique_ptr<BatteryPage> battery_;
    std::unique_ptr<HistoryPage> history_;
    std::unique_ptr<UsagePage> usage_;
    std::unique_ptr<ChargersPage> chargers_;
    Glib::RefPtr<Gio::FileMonitor> monitor_;
    std::set<std::string> changedFiles_;  // names seen since the last reload
    sigc::connection pendingReload_;
};

}  // namespace orvano
