#include "OrvanoWindow/MainWindow.hpp"

#include <ctime>

#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/WindowPreferences.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

// Seconds the local zone is east of UTC now.
double localOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return static_cast<double>(parts.tm_gmtoff);
}

// Record files are replaced whole; a burst of events is read once.
constexpr unsigned reloadDelayMs = 250;

}  // namespace

MainWindow::MainWindow(const WindowOptions& options)
    : options_(options),
      agent_([this] { showAgent(); }, [this](std::string sentence) { toast(sentence); }) {
    set_title(_("Orvano"));
    set_default_size(820, 860);
    set_icon_name("org.orvano.Orvano");
    if (!options_.configFolder.empty()) {
        unit_ = loadTemperatureUnit(env_, options_.configFolder);
    }

    GtkWidget* stack = adw_view_stack_new();
    stack_ = stack;
    battery_ = std::make_unique<BatteryPage>(agent_);
    history_ = std::make_unique<HistoryPage>();
    usage_ = std::make_unique<UsagePage>();
    chargers_ = std::make_unique<ChargersPage>();
    struct Page {
        Gtk::Widget& widget;
        const char* name;
        const char* title;
        const char* icon;
    };
    const Page pages[] = {
        {battery_->widget(), "battery", _("Battery"), "battery-good-symbolic"},
        {history_->widget(), "history", _("History"), "document-open-recent-symbolic"},
        {usage_->widget(), "usage", _("Usage"), "power-profile-balanced-symbolic"},
        {chargers_->widget(), "chargers", _("Chargers"), "ac-adapter-symbolic"},
    };
    for (const auto& page : pages) {
        AdwViewStackPage* added = adw_view_stack_add_titled(
            ADW_VIEW_STACK(stack), page.widget.gobj(), page.name, page.title);
        adw_view_stack_page_set_icon_name(added, page.icon);
    }

    auto* header = Gtk::make_managed<Gtk::HeaderBar>();
    GtkWidget* switcher = adw_view_switcher_title_new();
    adw_view_switcher_title_set_stack(ADW_VIEW_SWITCHER_TITLE(switcher), ADW_VIEW_STACK(stack));
    adw_view_switcher_title_set_title(ADW_VIEW_SWITCHER_TITLE(switcher), _("Orvano"));
    header->set_title_widget(*wrapWidget(switcher));
    auto menu = Gio::Menu::create();
    menu->append(_("_Preferences"), "app.preferences");
    menu->append(_("_About Orvano"), "app.about");
    auto* menuButton = Gtk::make_managed<Gtk::MenuButton>();
    menuButton->set_icon_name("open-menu-symbolic");
    menuButton->set_menu_model(menu);
    setAccessibleName(*menuButton, _("Main menu"));
    header->pack_end(*menuButton);
    set_titlebar(*header);

    // The agent's or the helper's absence, and what to do.
    notice_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    notice_->add_css_class("orvano-notice");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-warning-symbolic");
    noticeText_ = label("");
    noticeText_->set_hexpand(true);
    notice_->append(*icon);
    notice_->append(*noticeText_);
    notice_->set_visible(false);

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->append(*notice_);
    Gtk::Widget* stackWidget = wrapWidget(stack);
    stackWidget->set_vexpand(true);
    content->append(*stackWidget);
    GtkWidget* bar = adw_view_switcher_bar_new();
    adw_view_switcher_bar_set_stack(ADW_VIEW_SWITCHER_BAR(bar), ADW_VIEW_STACK(stack));
    g_object_bind_property(switcher, "title-visible", bar, "reveal", G_BINDING_SYNC_CREATE);
    content->append(*wrapWidget(bar));
    toasts_ = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts_), GTK_WIDGET(content->gobj()));
    set_child(*wrapWidget(toasts_));

    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".orvano-charge { font-size: 56px; font-weight: 800; font-feature-settings: \"tnum\"; }"
        ".orvano-notice { padding: 10px 18px; background-color: alpha(@warning_bg_color, 0.9);"
        " color: @warning_fg_color; }");
    Gtk::StyleContext::add_provider_for_display(get_display(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The record files, followed live.
    monitor_ = Gio::File::create_for_path(options_.stateFolder)->monitor_directory();
    monitor_->signal_changed().connect([this](const Glib::RefPtr<Gio::File>&,
                                              const Glib::RefPtr<Gio::File>&,
                                              Gio::FileMonitor::Event) {
        pendingReload_.disconnect();
        pendingReload_ = Glib::signal_timeout().connect(
            [this] {
                loadRecords();
                return false;
            },
            reloadDelayMs);
    });
    loadRecords();
    showAgent();
}

void MainWindow::showAgent() {
    const auto snapshot = agent_.snapshot();
    const BatteryView view = batteryView(snapshot);
    battery_->show(view, agent_.schedules(), unit_);
    noticeText_->set_text(view.notice);
    notice_->set_visible(!view.notice.empty());
    std::optional<ChargeSettings> settings;
    if (snapshot) {
        settings = snapshot->settings;
    }
    if (settings != settings_) {
        settings_ = settings;
        showRecords();
    }
}

void MainWindow::loadRecords() {
    records_ = loadInsightRecords(env_, options_.stateFolder);
    for (const auto& problem : records_.problems) {
        g_warning("%s", problem.c_str());
    }
    showRecords();
}

void MainWindow::showRecords() {
    const Date now{static_cast<double>(g_get_real_time()) / 1e6};
    const double offset = localOffset();
    history_->show(records_, settings_, now, offset);
    usage_->show(records_, now, offset);
    chargers_->show(records_, offset);
}

void MainWindow::showPage(const std::string& name) {
    if (adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack_), name.c_str()) != nullptr) {
        adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack_), name.c_str());
    }
}

void MainWindow::toast(const std::string& sentence) {
    gchar* escaped = g_markup_escape_text(sentence.c_str(), -1);
    AdwToast* toast = adw_toast_new(escaped);
    g_free(escaped);
    // Every toast is a refusal or an error the person has to read (polkit's
    // and the agent's sentences run long): ten seconds, not the default five.
    adw_toast_set_timeout(toast, 10);
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_), toast);
}

void MainWindow::showPreferences() {
    GtkWidget* window = adw_preferences_window_new();
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(gobj()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    adw_preferences_window_set_search_enabled(ADW_PREFERENCES_WINDOW(window), FALSE);
    GtkWidget* page = adw_preferences_page_new();

    GtkWidget* alerts = preferencesGroup(_("Alerts"), _("Which desktop notifications you get"));
    auto chosen = options_.configFolder.empty() ? Result<std::set<AlertKind>>(Error{"no home"})
                                                : loadAlertChoice(env_, options_.configFolder);
    const std::pair<AlertKind, const char*> kinds[] = {
        {AlertKind::slowCharger, _("Slow charger")},
        {AlertKind::tooHot, _("Battery too hot")},
        {AlertKind::lowBattery, _("Low battery")},
    };
    for (const auto& [kind, title] : kinds) {
        auto* toggle = Gtk::make_managed<Gtk::Switch>();
        toggle->set_active(!chosen || chosen->count(kind) > 0);
        toggle->set_sensitive(!options_.configFolder.empty());
        const AlertKind k = kind;
        toggle->property_active().signal_changed().connect([this, toggle, k] {
            auto current = loadAlertChoice(env_, options_.configFolder);
            std::set<AlertKind> enabled = current ? *current : std::set<AlertKind>{};
            if (toggle->get_active()) {
                enabled.insert(k);
            } else {
                enabled.erase(k);
            }
            if (auto failed = saveAlertChoice(env_, options_.configFolder, enabled)) {
                toast(failed->description);
            }
        });
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(alerts), actionRow(title, "", toggle));
    }
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(alerts));

    GtkWidget* units = preferencesGroup(_("Units"));
    auto* unit = Gtk::make_managed<Gtk::DropDown>(
        std::vector<Glib::ustring>{_("Celsius (°C)"), _("Fahrenheit (°F)")});
    unit->set_selected(unit_ == TemperatureUnit::fahrenheit ? 1 : 0);
    unit->set_sensitive(!options_.configFolder.empty());
    unit->property_selected().signal_changed().connect([this, unit] {
        unit_ = unit->get_selected() == 1 ? TemperatureUnit::fahrenheit : TemperatureUnit::celsius;
        if (auto failed = saveTemperatureUnit(env_, options_.configFolder, unit_)) {
            toast(failed->description);
        }
        showAgent();
    });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(units), actionRow(_("Temperature"), "", unit));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(units));
    adw_preferences_window_add(ADW_PREFERENCES_WINDOW(window), ADW_PREFERENCES_PAGE(page));
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace orvano
