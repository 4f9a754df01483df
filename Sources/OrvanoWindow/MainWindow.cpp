#include "OrvanoWindow/MainWindow.hpp"

#include <ctime>

#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/BatteryFacts.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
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
// The battery's power and time change without the agent saying so: read
// again this often while the window shows.
constexpr unsigned factsSeconds = 30;
// Narrow enough for a phone or a tiled half of a small screen.
constexpr int minimumWidth = 360;
// The narrowest window whose header holds the four page tabs beside the
// menu and the window's buttons.
constexpr int switcherLeastWidth = 680;

}  // namespace

MainWindow::MainWindow(const WindowOptions& options)
    : options_(options),
      agent_([this] { showAgent(); },
             [this](AgentConnection::Failure failure) { failed(failure); }) {
    set_title(_("Orvano"));
    set_default_size(820, 860);
    set_size_request(minimumWidth, -1);
    set_icon_name("org.orvano.Orvano");
    if (!options_.configFolder.empty()) {
        unit_ = loadTemperatureUnit(env_, options_.configFolder);
    }

    GtkWidget* stack = adw_view_stack_new();
    stack_ = stack;
    PageHost host;
    host.toast = [this](const std::string& sentence) { toast(sentence); };
    host.toastWithAction = [this](const std::string& sentence, const std::string& button,
                                  std::function<void()> act) {
        toast(sentence, button, std::move(act));
    };
    host.window = [this] { return GTK_WINDOW(gobj()); };
    battery_ = std::make_unique<BatteryPage>(agent_, std::move(host));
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

    // The pages' switcher sits in the title while the window is wide and
    // moves to a bar at the bottom when the title has no room for it.
    GtkWidget* header = adw_header_bar_new();
    // Loose: on a narrow window the title takes the room the empty start of
    // the bar leaves instead of shrinking to "Orv…" between the buttons.
    adw_header_bar_set_centering_policy(ADW_HEADER_BAR(header), ADW_CENTERING_POLICY_LOOSE);
    GtkWidget* switcher = adw_view_switcher_title_new();
    adw_view_switcher_title_set_stack(ADW_VIEW_SWITCHER_TITLE(switcher), ADW_VIEW_STACK(stack));
    adw_view_switcher_title_set_title(ADW_VIEW_SWITCHER_TITLE(switcher), _("Orvano"));
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);
    add_action("show-help-overlay", [this] { showShortcuts(); });
    auto menu = Gio::Menu::create();
    menu->append(_("_Preferences"), "app.preferences");
    menu->append(_("_Keyboard Shortcuts"), "win.show-help-overlay");
    menu->append(_("_About Orvano"), "app.about");
    auto* menuButton = Gtk::make_managed<Gtk::MenuButton>();
    menuButton->set_icon_name("open-menu-symbolic");
    menuButton->set_menu_model(menu);
    // The primary menu: F10 opens it.
    gtk_menu_button_set_primary(menuButton->gobj(), TRUE);
    setAccessibleName(*menuButton, _("Main menu"));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(menuButton->gobj()));
    set_titlebar(*wrapWidget(header));

    // Why nothing can be changed, and the one thing to do about it.
    notice_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    notice_->add_css_class("orvano-notice");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-warning-symbolic");
    setAccessibleName(*icon, _("Warning"));
    noticeText_ = label("");
    noticeText_->set_hexpand(true);
    noticeStart_ = Gtk::make_managed<Gtk::Button>(_("Start"));
    noticeStart_->set_valign(Gtk::Align::CENTER);
    noticeStart_->signal_clicked().connect([this] { startUnit(); });
    notice_->append(*icon);
    notice_->append(*noticeText_);
    notice_->append(*noticeStart_);
    notice_->set_visible(false);

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->append(*notice_);
    Gtk::Widget* stackWidget = wrapWidget(stack);
    stackWidget->set_vexpand(true);
    content->append(*stackWidget);
    GtkWidget* bar = adw_view_switcher_bar_new();
    adw_view_switcher_bar_set_stack(ADW_VIEW_SWITCHER_BAR(bar), ADW_VIEW_STACK(stack));
    header_ = header;
    switcherTitle_ = GTK_WIDGET(g_object_ref_sink(switcher));
    plainTitle_ = GTK_WIDGET(g_object_ref_sink(adw_window_title_new(_("Orvano"), "")));
    bar_ = bar;
    g_signal_connect_swapped(switcher, "notify::title-visible",
                             G_CALLBACK(+[](MainWindow* self) { self->showSwitchers(); }), this);
    showSwitchers();
    content->append(*wrapWidget(bar));
    toasts_ = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts_), GTK_WIDGET(content->gobj()));
    set_child(*wrapWidget(toasts_));

    auto css = Gtk::CssProvider::create();
    css->load_from_resource("/org/orvano/Orvano/style.css");
    Gtk::StyleContext::add_provider_for_display(get_display(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The record files, followed live.
    monitor_ = Gio::File::create_for_path(options_.stateFolder)->monitor_directory();
    // Only the files that changed are read again: the agent rewrites one
    // record at a time, and reading all of them costs a hundred times more.
    monitor_->signal_changed().connect([this](const Glib::RefPtr<Gio::File>& file,
                                              const Glib::RefPtr<Gio::File>&,
                                              Gio::FileMonitor::Event) {
        if (file) {
            changedFiles_.insert(file->get_basename());
        }
        pendingReload_.disconnect();
        pendingReload_ = Glib::signal_timeout().connect(
            [this] {
                reloadChangedRecords();
                return false;
            },
            reloadDelayMs);
    });
    loadRecords();
    showAgent();
    factsTimer_ = Glib::signal_timeout().connect_seconds(
        [this] {
            if (get_mapped()) {
                showAgent();
            }
            return true;
        },
        factsSeconds);
}

MainWindow::~MainWindow() {
    // A refusal still showing outlives the window inside the overlay: its
    // handlers must not reach this object once it is gone.
    if (refusal_ != nullptr) {
        g_signal_handlers_disconnect_by_data(refusal_, this);
        g_object_remove_weak_pointer(G_OBJECT(refusal_), reinterpret_cast<gpointer*>(&refusal_));
    }
    pendingSwitchers_.disconnect();
    g_signal_handlers_disconnect_by_data(switcherTitle_, this);
    g_object_unref(switcherTitle_);
    g_object_unref(plainTitle_);
}

void MainWindow::size_allocate_vfunc(int width, int height, int baseline) {
    Gtk::ApplicationWindow::size_allocate_vfunc(width, height, baseline);
    // Below this width the header holds the plain title and the switcher
    // lives in the bottom bar alone: a squeezed or hidden switcher stays in
    // GTK's accessibility tree, four tabs a screen reader would read that
    // are not on screen. Swapped after this allocation, never during it.
    const bool narrow = width < switcherLeastWidth;
    if (narrow != narrow_) {
        narrow_ = narrow;
        pendingSwitchers_.disconnect();
        pendingSwitchers_ = Glib::signal_idle().connect([this] {
            showSwitchers();
            return false;
        });
    }
}

void MainWindow::showSwitchers() {
    GtkWidget* title = narrow_ ? plainTitle_ : switcherTitle_;
    if (adw_header_bar_get_title_widget(ADW_HEADER_BAR(header_)) != title) {
        adw_header_bar_set_title_widget(ADW_HEADER_BAR(header_), title);
    }
    const bool folded = narrow_ || adw_view_switcher_title_get_title_visible(
                                       ADW_VIEW_SWITCHER_TITLE(switcherTitle_));
    adw_view_switcher_bar_set_reveal(ADW_VIEW_SWITCHER_BAR(bar_), folded);
    gtk_widget_set_visible(bar_, folded);
}

void MainWindow::showAgent() {
    const auto snapshot = agent_.snapshot();
    // Without the agent the stored settings show, read from the same file.
    std::optional<ChargeSettings> stored;
    if (!snapshot) {
        if (auto loaded = SettingsFiles(env_, options_.stateFolder).loadSettings(); loaded) {
            stored = *loaded;
        }
    }
    const BatteryView view = batteryView(snapshot, stored);
    const BatteryFacts facts = readBatteryFacts(env_, unit_, view.settings.limit);
    battery_->show(view, snapshot, facts, agent_.schedules(), unit_);
    noticeText_->set_text(view.notice);
    notice_->set_visible(!view.notice.empty());
    noticeUnit_ = view.startUnit;
    noticeStart_->set_visible(!view.startUnit.empty());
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

void MainWindow::reloadChangedRecords() {
    bool changed = false;
    for (const auto& name : changedFiles_) {
        changed = reloadInsightRecord(records_, env_, options_.stateFolder, name) || changed;
    }
    changedFiles_.clear();
    if (changed) {
        for (const auto& problem : records_.problems) {
            g_warning("%s", problem.c_str());
        }
        showRecords();
    }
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

namespace {

AdwToast* plainToast(const std::string& sentence) {
    gchar* escaped = g_markup_escape_text(sentence.c_str(), -1);
    AdwToast* toast = adw_toast_new(escaped);
    g_free(escaped);
    // A toast is an error to read or a loss to undo: ten seconds, not the
    // default five.
    adw_toast_set_timeout(toast, 10);
    return toast;
}

// A toast's button runs the std::function kept on the toast.
void runToastAction(AdwToast* toast, gpointer) {
    auto* act = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(toast), "act"));
    if (act != nullptr && *act) {
        (*act)();
    }
}

}  // namespace

void MainWindow::toast(const std::string& sentence) {
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_), plainToast(sentence));
}

void MainWindow::toast(const std::string& sentence, const std::string& button,
                       std::function<void()> act) {
    AdwToast* toast = plainToast(sentence);
    adw_toast_set_button_label(toast, button.c_str());
    // An undo is only worth something now: it goes before an error waiting
    // to be read.
    adw_toast_set_priority(toast, ADW_TOAST_PRIORITY_HIGH);
    g_object_set_data_full(G_OBJECT(toast), "act", new std::function<void()>(std::move(act)),
                           [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_signal_connect(toast, "button-clicked", G_CALLBACK(runToastAction), nullptr);
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_), toast);
}

void MainWindow::failed(const AgentConnection::Failure& failure) {
    if (failure.name != agentError::notAuthorized) {
        toast(failure.sentence);
        return;
    }
    // One refusal shows however many changes were refused; its details are
    // the latest reason.
    refusalDetails_ = failure.sentence;
    if (refusal_ != nullptr) {
        return;
    }
    refusal_ = plainToast(
        _("Your account may not change charging on this computer. Ask an administrator."));
    adw_toast_set_button_label(refusal_, _("Details"));
    g_signal_connect(refusal_, "button-clicked", G_CALLBACK(+[](AdwToast*, gpointer self) {
                         auto* window = static_cast<MainWindow*>(self);
                         window->showDetails(_("Why the change was refused"),
                                             window->refusalDetails_);
                     }),
                     this);
    g_signal_connect(refusal_, "dismissed", G_CALLBACK(+[](AdwToast*, gpointer self) {
                         auto* window = static_cast<MainWindow*>(self);
                         g_object_remove_weak_pointer(
                             G_OBJECT(window->refusal_),
                             reinterpret_cast<gpointer*>(&window->refusal_));
                         window->refusal_ = nullptr;
                     }),
                     this);
    // The overlay owns the toast; the weak pointer clears itself should the
    // overlay drop it without "dismissed".
    g_object_add_weak_pointer(G_OBJECT(refusal_), reinterpret_cast<gpointer*>(&refusal_));
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_), refusal_);
}

void MainWindow::showDetails(const std::string& heading, const std::string& details) {
    GtkWidget* dialog = adw_message_dialog_new(GTK_WINDOW(gobj()), heading.c_str(), nullptr);
    adw_message_dialog_set_body(ADW_MESSAGE_DIALOG(dialog), details.c_str());
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "close", _("_Close"));
    closeWithControlW(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::startUnit() {
    if (noticeUnit_.empty()) {
        return;
    }
    const std::string unit = noticeUnit_;
    // systemd's own API: polkit asks for an administrator's password when
    // this account may not start services.
    Gio::DBus::Proxy::create_for_bus(
        Gio::DBus::BusType::SYSTEM, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager",
        [this, unit](const Glib::RefPtr<Gio::AsyncResult>& made) {
            Glib::RefPtr<Gio::DBus::Proxy> systemd;
            try {
                systemd = Gio::DBus::Proxy::create_for_bus_finish(made);
            } catch (const Glib::Error& error) {
                toast(errorSentence(error));
                return;
            }
            systemd->call(
                "StartUnit",
                [this, systemd](const Glib::RefPtr<Gio::AsyncResult>& result) {
                    try {
                        systemd->call_finish(result);
                    } catch (const Glib::Error& error) {
                        toast(fill(_("The service could not be started: {}"),
                                   {errorSentence(error)}));
                    }
                },
                Glib::VariantContainerBase::create_tuple(
                    {Glib::Variant<Glib::ustring>::create(unit),
                     Glib::Variant<Glib::ustring>::create("replace")}),
                -1, Gio::DBus::CallFlags::ALLOW_INTERACTIVE_AUTHORIZATION);
        },
        {},
        Gio::DBus::ProxyFlags::DO_NOT_LOAD_PROPERTIES |
            Gio::DBus::ProxyFlags::DO_NOT_CONNECT_SIGNALS);
}

void MainWindow::showShortcuts() {
    // Made when asked and destroyed when closed, as every other window here:
    // GtkApplication would keep a help overlay hidden for the whole run, and
    // GTK 4.8 answers a screen reader that asks for the window after the
    // last one (its count read just before a dialog closed) with the last
    // window it knows, which, when hidden, has no accessible path: the
    // application then crashes building the reply.
    GtkBuilder* builder = builderFor("/org/orvano/Orvano/shortcuts.ui");
    GtkWidget* shortcuts = builderWidget(builder, "shortcuts");
    gtk_window_set_transient_for(GTK_WINDOW(shortcuts), GTK_WINDOW(gobj()));
    closeWithControlW(shortcuts);
    gtk_window_present(GTK_WINDOW(shortcuts));
    g_object_unref(builder);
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
    closeWithControlW(window);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace orvano
