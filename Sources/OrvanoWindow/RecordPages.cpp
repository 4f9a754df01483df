#include "OrvanoWindow/RecordPages.hpp"

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/ChargersView.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/UsageView.hpp"
#include "OrvanoWindow/ChargeChart.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

Gtk::ListBox* boxedList() {
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->add_css_class("boxed-list");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    return list;
}

void clear(Gtk::ListBox& list) {
    while (auto* row = list.get_row_at_index(0)) {
        list.remove(*row);
    }
}

bool darkStyle() {
    return adw_style_manager_get_dark(adw_style_manager_get_default());
}

}  // namespace

HistoryPage::HistoryPage() {
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("history-page");

    GtkWidget* chartGroup = preferencesGroup(_("Charge"));
    auto* windowBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    windowBox->add_css_class("linked");
    windowBox->set_valign(Gtk::Align::CENTER);
    const std::pair<HistoryWindow, const char*> choices[] = {{HistoryWindow::day, _("Day")},
                                                             {HistoryWindow::week, _("Week")},
                                                             {HistoryWindow::month, _("Month")}};
    for (const auto& [choice, title] : choices) {
        auto* button = Gtk::make_managed<Gtk::ToggleButton>(title);
        if (!windows_.empty()) {
            button->set_group(*windows_.front());
        }
        button->set_active(choice == window_);
        const HistoryWindow chosen = choice;
        button->signal_toggled().connect([this, button, chosen] {
            if (button->get_active() && window_ != chosen) {
                window_ = chosen;
                pointer_.reset();
                rebuildChart();
            }
        });
        windows_.push_back(button);
        windowBox->append(*button);
    }
    setAccessibleName(*windows_[0], _("Show the last day"));
    setAccessibleName(*windows_[1], _("Show the last week"));
    setAccessibleName(*windows_[2], _("Show the last month"));
    adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(chartGroup),
                                            GTK_WIDGET(windowBox->gobj()));

    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    card->add_css_class("card");
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    top->set_margin_start(16);
    top->set_margin_end(16);
    top->set_margin_top(12);
    caption_ = label("", "heading");
    caption_->set_hexpand(true);
    hover_ = label("", "dim-label");
    hover_->set_xalign(1);
    hover_->add_css_class("numeric");
    top->append(*caption_);
    top->append(*hover_);
    card->append(*top);

    chart_ = Gtk::make_managed<Gtk::DrawingArea>();
    chart_->set_content_height(280);
    chart_->set_hexpand(true);
    chart_->set_margin_start(4);
    chart_->set_margin_end(4);
    chart_->set_margin_bottom(8);
    chart_->set_focusable(true);
    chart_->set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        ChartLayout layout;
        layout.width = width;
        layout.height = height;
        drawChargeChart(cr->cobj(), model_, window_, layout,
                        darkStyle() ? ChartColors::dark() : ChartColors::light(), pointer_,
                        localOffset_);
    });
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double) {
        ChartLayout layout;
        layout.width = chart_->get_width();
        layout.height = chart_->get_height();
        pointAtTime(layout.timeAt(model_, x));
    });
    motion->signal_leave().connect([this] { pointAtTime(std::nullopt); });
    chart_->add_controller(motion);
    // From the keyboard: Left and Right step through the readings.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Left && key != GDK_KEY_Right) {
                return false;
            }
            if (model_.points.empty()) {
                return true;
            }
            const double step = windowSeconds(window_) / 96;
            const Date from = pointer_.value_or(model_.end);
            pointAtTime(std::clamp(from + (key == GDK_KEY_Left ? -step : step),
                                   model_.points.front().date, model_.end));
            return true;
        },
        false);
    chart_->add_controller(keys);
    card->append(*chart_);
    addToGroup(chartGroup, *card);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(chartGroup));

    GtkWidget* health = preferencesGroup(_("Battery Health"));
    const char* titles[] = {_("Health"), _("Cycles"), _("Forecast"), _("Trend")};
    for (int i = 0; i < 4; ++i) {
        healthRows_[i] = actionRow(titles[i], "", nullptr);
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(health), healthRows_[i]);
    }
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(health));
    adw_style_manager_get_default();
    g_signal_connect_swapped(adw_style_manager_get_default(), "notify::dark",
                             G_CALLBACK(gtk_widget_queue_draw), chart_->gobj());
}

void HistoryPage::show(const InsightRecords& records, const std::optional<ChargeSettings>& settings,
                       Date now, double localOffset) {
    recent_ = records.recent;
    coarse_ = records.coarse;
    settings_ = settings;
    now_ = now;
    localOffset_ = localOffset;
    rebuildChart();
    const HealthView health = healthView(records.health);
    const std::string values[] = {health.health, health.cycles, health.forecast, health.trend};
    for (int i = 0; i < 4; ++i) {
        setRowSubtitle(healthRows_[i], values[i]);
    }
}

void HistoryPage::rebuildChart() {
    model_ = chartModel(window_, recent_, coarse_, now_, settings_);
    const char* captions[] = {_("Charge over the last day"), _("Charge over the last week"),
                              _("Charge over the last month")};
    std::string caption = captions[static_cast<int>(window_)];
    caption_->set_text(caption);
    std::string description = model_.points.empty()
                                  ? std::string(_("Nothing recorded in this period."))
                                  : latestText(model_.points.back(), now_, localOffset_) + ".";
    if (model_.band) {
        description +=
            " " + fill(_("The limit holds it between {} and {}."),
                       {percentText(model_.band->first), percentText(model_.band->second)});
    }
    setAccessibleName(*chart_, caption);
    setAccessibleDescription(*chart_, description);
    pointAtTime(pointer_);
}

void HistoryPage::pointAtTime(std::optional<Date> when) {
    pointer_ = when;
    std::optional<ChargePoint> point;
    if (when) {
        point = pointAt(model_, *when);
    }
    if (point) {
        hover_->set_text(pointText(*point, window_, localOffset_));
    } else if (!model_.points.empty()) {
        hover_->set_text(latestText(model_.points.back(), now_, localOffset_));
    } else {
        hover_->set_text(_("Nothing recorded"));
    }
    chart_->queue_draw();
}

UsagePage::UsagePage() {
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("usage-page");
    appsGroup_ = preferencesGroup(_("Applications Today"));
    apps_ = boxedList();
    addToGroup(appsGroup_, *apps_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(appsGroup_));
    GtkWidget* drains = preferencesGroup(_("Charge Lost While Asleep"));
    drains_ = boxedList();
    addToGroup(drains, *drains_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(drains));
}

void UsagePage::show(const InsightRecords& records, Date now, double localOffset) {
    const UsageView view =
        usageView(records.energy, records.drains, now, 86400, std::nullopt, localOffset);
    gchar* escaped = g_markup_escape_text(view.explanation.c_str(), -1);
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(appsGroup_), escaped);
    g_free(escaped);
    clear(*apps_);
    for (const auto& app : view.apps) {
        auto* bar = Gtk::make_managed<Gtk::LevelBar>();
        bar->set_value(app.fraction);
        bar->set_size_request(180, -1);
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_LOW);
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_HIGH);
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_FULL);
        setAccessibleName(*bar, fill(_("{}: {}, impact {}"), {app.name, app.energy, app.impact}));
        auto* figures = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        auto* energy = label(app.energy, "numeric");
        energy->set_size_request(64, -1);
        energy->set_xalign(1);
        auto* impact = label(app.impact, "dim-label");
        impact->set_size_request(72, -1);
        figures->append(*bar);
        figures->append(*energy);
        figures->append(*impact);
        apps_->append(*textRow(app.name, app.battery, figures));
    }
    if (view.apps.empty()) {
        apps_->append(*textRow(_("Nothing recorded"), "", nullptr));
    }
    clear(*drains_);
    for (const auto& drain : view.drains) {
        drains_->append(*textRow(drain.when, drain.message));
    }
    if (view.drains.empty()) {
        drains_->append(*textRow(view.drainsEmpty, ""));
    }
}

ChargersPage::ChargersPage() {
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("chargers-page");
    GtkWidget* group =
        preferencesGroup(_("Chargers Seen"),
                         _("Each adapter this laptop was plugged into, and how well it charges"));
    list_ = boxedList();
    addToGroup(group, *list_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
}

void ChargersPage::show(const InsightRecords& records, double localOffset) {
    const ChargersView view = chargersView(records.chargers, localOffset);
    clear(*list_);
    for (const auto& row : view.rows) {
        auto* verdict = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(row.slow ? "dialog-warning-symbolic" : "emblem-ok-symbolic");
        icon->add_css_class(row.slow ? "warning" : "success");
        verdict->append(*icon);
        verdict->append(*label(row.verdict));
        list_->append(*textRow(row.name, row.details + "\n" + row.lastSeen, verdict));
    }
    if (view.rows.empty()) {
        list_->append(*textRow(view.empty, ""));
    }
}

}  // namespace orvano
