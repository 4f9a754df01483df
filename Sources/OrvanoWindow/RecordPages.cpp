/*
 * Builds the history, usage and chargers pages from an InsightRecords snapshot. Each constructor
 * builds its widgets once, and each page's show() refreshes them from fresh records. HistoryPage
 * keeps copies of the records, settings and times it was last shown, so window toggles, pointer
 * motion and arrow keys can rebuild the chart model and its reading without new records. The usage
 * and chargers lists go through KeyedListRows, which reuses rows by key so a refresh keeps
 * existing rows. RecordProblem names any unreadable record files, and the shared styles and the
 * desktop clock choice are set up only once, guarded by static flags.
 */
#include "OrvanoWindow/RecordPages.hpp"

#include "OrvanoApp/ChargersView.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoApp/UsageView.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/EnergyImpact.hpp"
#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

namespace {

// A plain-text label that wraps between words only: a word is never split
// across lines, so its width is the least the label asks for.
Gtk::Label* words(const std::string& text, const char* cssClass = nullptr) {
    auto* l = label(text, cssClass);
    l->set_wrap_mode(Pango::WrapMode::WORD);
    return l;
}

// Selection is off because the rows only show figures; the name stands in for a visible title for
// assistive technologies.
Gtk::ListBox* boxedList(const char* accessibleName) {
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->add_css_class("boxed-list");
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    setAccessibleName(*list, accessibleName);
    return list;
}

// A row that only shows: no focus stop, nothing to activate.
void inert(Gtk::ListBoxRow& row) {
    row.set_activatable(false);
    row.set_focusable(false);
}

// The page's own styles: the chart's focus ring and the problem card.
void addRecordStyles() {
    // Static flag: the provider goes onto the default display only on the first call, though each
    // of the three page constructors calls this.
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".orvano-chart:focus-visible { outline: 2px solid @accent_color; outline-offset: -2px;"
        " border-radius: 6px; }"
        ".orvano-record-problem { padding: 12px 16px; }"
        ".orvano-figure { font-size: 1.6em; font-weight: 700; font-feature-settings: \"tnum\"; }");
    // Application priority lets these rules win over the theme's rules for the same selectors.
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The desktop's clock choice (GNOME's clock-format) when its schema is
// installed; otherwise the locale decides.
void followDesktopClock() {
    // Read once, with no change signal connected, so the clock style stays as first read for the
    // rest of the run.
    static bool read = false;
    if (read) {
        return;
    }
    read = true;
    auto source = Gio::SettingsSchemaSource::get_default();
    if (!source) {
        return;
    }
    // Checking the schema and its key first keeps Gio::Settings::create off a schema that is not
    // installed, which GLib treats as a fatal error.
    auto schema = source->lookup("org.gnome.desktop.interface", true);
    if (!schema || !schema->has_key("clock-format")) {
        return;
    }
    auto settings = Gio::Settings::create("org.gnome.desktop.interface");
    const Glib::ustring format = settings->get_string("clock-format");
    // Any value other than "12h" or "24h" leaves the choice to the locale.
    setClockStyle(format == "12h"   ? ClockStyle::twelveHour
                  : format == "24h" ? ClockStyle::twentyFourHour
                                    : ClockStyle::locale);
}

// A full battery's energy today, read from the kernel as orvanoctl does.
std::optional<double> batteryCapacity() {
    // A fresh environment and reader on each call, so every UsagePage::show reads the kernel
    // again; the optional result goes to usageView as it is.
    LinuxEnv env;
    PowerSupplySource source(env);
    BatteryInfoReader reader(env, source);
    return capacityWh(reader.read());
}

AdwStyleManager* styles() {
    return adw_style_manager_get_default();
}

}  // namespace

RecordProblem::RecordProblem() {
    // Hidden until show finds an unreadable file among those it is given.
    box_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box_->add_css_class("card");
    box_->add_css_class("orvano-record-problem");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-warning-symbolic");
    icon->add_css_class("warning");
    icon->set_valign(Gtk::Align::START);
    setAccessibleName(*icon, _("Warning"));
    text_ = words("");
    text_->set_hexpand(true);
    text_->set_selectable(true);  // the file's name, to copy
    box_->append(*icon);
    box_->append(*text_);
    box_->set_visible(false);
}

void RecordProblem::show(const InsightRecords& records,
                         std::initializer_list<std::string_view> files, const char* sentence) {
    // Joins the unreadable names with ", ": if the second and third of three files are unreadable,
    // names becomes "B, C" and the text reads "sentence (B, C). …". When none are unreadable the
    // card hides and keeps its old text.
    std::string names;
    for (auto file : files) {
        if (records.unreadableFile(file)) {
            names += (names.empty() ? "" : ", ") + std::string(file);
        }
    }
    box_->set_visible(!names.empty());
    if (!names.empty()) {
        text_->set_text(fill(_("{} ({}). The charge limit service sets a damaged file aside and "
                               "starts it again; the records before are not shown."),
                             {sentence, names}));
    }
}

// Reconciles the list with the new keys in two passes. First, rows whose key is gone are removed.
// Then the new keys are walked in order, and each gets its kept row moved to index i or a new row
// from make. Example: old [a, b, c], new [c, a, d]: b is removed, leaving [a, c]; c sits at 1, not
// 0, so it moves to give [c, a]; a is already at 1; d is made and inserted at 2.
void KeyedListRows::show(const std::vector<std::string>& keys,
                         const std::function<Gtk::ListBoxRow*()>& make,
                         const std::function<void(Gtk::ListBoxRow&, std::size_t)>& update) {
    std::vector<std::pair<std::string, Gtk::ListBoxRow*>> kept;
    for (auto& [key, row] : rows_) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            // A removed row is kept nowhere here; only rows still wanted go into kept.
            list_.remove(*row);
        } else {
            kept.emplace_back(key, row);
        }
    }
    rows_.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const auto& entry) { return entry.first == keys[i]; });
        Gtk::ListBoxRow* row = nullptr;
        if (found == kept.end()) {
            // A repeated key finds its kept entry already erased, so every repeat gets a new row
            // of its own.
            row = make();
            // Positions 0 to i−1 already hold the earlier keys in order, so inserting at i puts
            // the row in its final place.
            list_.insert(*row, static_cast<int>(i));
        } else {
            row = found->second;
            kept.erase(found);
            if (row->get_index() != static_cast<int>(i)) {
                // Moved: keep the row alive while it changes place.
                row->reference();
                // The list holds the row's only reference, so without the extra reference taken
                // just above, remove would free it before the insert.
                list_.remove(*row);
                list_.insert(*row, static_cast<int>(i));
                // Drops the extra reference, leaving the list as the row's owner again.
                row->unreference();
            }
        }
        update(*row, i);
        // rows_ is rebuilt in the new order, which the next call compares against.
        rows_.emplace_back(keys[i], row);
    }
}

HistoryPage::HistoryPage() {
    addRecordStyles();
    followDesktopClock();
    // Two children, "empty" and "records"; show picks one of them each time.
    page_ = Gtk::make_managed<Gtk::Stack>();
    page_->set_name("history-page");

    // Nothing recorded yet: say when there will be.
    empty_ = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty_), "document-open-recent-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(empty_), _("No Charge Recorded Yet"));
    // The icon and title here show until the first show, which sets the empty page's text again.
    page_->add(*wrapWidget(empty_), "empty");

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // Wider than the other pages: the chart uses the width it is given.
    GtkWidget* clamp = adw_clamp_new();
    // Wider than the other pages: up to 1200 pixels, starting to tighten above 800.
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 1200);
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 800);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 24);
    column->set_margin_top(24);
    column->set_margin_bottom(24);
    column->set_margin_start(12);
    column->set_margin_end(12);
    adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(column->gobj()));
    scroller->set_child(*wrapWidget(clamp));
    page_->add(*scroller, "records");

    column->append(problem_.widget());

    GtkWidget* chartGroup = preferencesGroup(_("Charge"));
    auto* windowBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    windowBox->add_css_class("linked");
    windowBox->set_valign(Gtk::Align::CENTER);
    const std::pair<HistoryWindow, const char*> choices[] = {{HistoryWindow::day, _("Day")},
                                                             {HistoryWindow::week, _("Week")},
                                                             {HistoryWindow::month, _("Month")}};
    for (const auto& [choice, title] : choices) {
        auto* button = Gtk::make_managed<Gtk::ToggleButton>(title);
        // The first button anchors the group and later buttons join it, so only one of the three
        // is active at a time.
        if (!windows_.empty()) {
            button->set_group(*windows_.front());
        }
        // The button for the window_ that the page starts with starts active.
        button->set_active(choice == window_);
        const HistoryWindow chosen = choice;
        button->signal_toggled().connect([this, button, chosen] {
            // Toggled fires both on the button that turns off and on the one that turns on; only
            // the one becoming active acts, and choosing the current window again does nothing.
            // The pointed time is dropped when the window changes.
            if (button->get_active() && window_ != chosen) {
                window_ = chosen;
                pointer_.reset();
                rebuildChart();
            }
        });
        windows_.push_back(button);
        windowBox->append(*button);
    }
    // Indexes follow the order of choices: day, week, month.
    setAccessibleName(*windows_[0], _("Show the last day"));
    setAccessibleName(*windows_[1], _("Show the last week"));
    setAccessibleName(*windows_[2], _("Show the last month"));
    adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(chartGroup),
                                            GTK_WIDGET(windowBox->gobj()));

    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    card->add_css_class("card");

    // The figures: the charge now and how fast it moves.
    auto* figures = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 24);
    figures->set_margin_start(16);
    figures->set_margin_end(16);
    figures->set_margin_top(12);
    // Writes the new label through the reference into the member, and "—" shows until show sets a
    // figure.
    auto figure = [&](const char* title, Gtk::Label*& value) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        box->append(*words(title, "dim-label"));
        value = words("—", "orvano-figure");
        box->append(*value);
        figures->append(*box);
    };
    figure(_("Charge"), charge_);
    figure(_("Rate"), rate_);
    card->append(*figures);

    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    text->set_margin_start(16);
    text->set_margin_end(16);
    text->set_margin_top(6);
    caption_ = words("", "heading");
    summary_ = words("");
    hover_ = words("", "dim-label");
    hover_->add_css_class("numeric");
    text->append(*caption_);
    text->append(*summary_);
    text->append(*hover_);
    card->append(*text);

    // An image to assistive technologies, with the summary as its
    // description (the reading under the keyboard's pointer while there is
    // one).
    chart_ = Gtk::manage(Glib::wrap(GTK_DRAWING_AREA(
        g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr))));
    chart_->add_css_class("orvano-chart");
    // The least height holds until the first resize sets a height from the width.
    chart_->set_content_height(static_cast<int>(chartLeastHeight));
    chart_->set_hexpand(true);
    chart_->set_margin_start(4);
    chart_->set_margin_end(4);
    chart_->set_margin_bottom(8);
    chart_->set_focusable(true);
    chart_->set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        const auto font = chart_->get_pango_context()->get_font_description();
        // The layout is measured again on every draw and kept in layout_, which the motion handler
        // then uses to turn an x position into a time.
        layout_ = measuredLayout(cr->cobj(), font.gobj(), width, height);
        drawChargeChart(cr->cobj(), model_, window_, layout_, colors(), pointer_, localOffset_,
                        font.gobj());
    });
    // Taller on a wide window: the height follows the width it was given.
    chart_->signal_resize().connect([this](int width, int) {
        const int height = static_cast<int>(chartHeightFor(width));
        // Set only when it differs, so a resize with an unchanged height changes nothing.
        if (chart_->get_content_height() != height) {
            chart_->set_content_height(height);
        }
    });
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect(
        [this](double x, double) { pointAtTime(layout_.timeAt(model_, x)); });
    motion->signal_leave().connect([this] { pointAtTime(std::nullopt); });
    chart_->add_controller(motion);
    // From the keyboard: Left and Right step through the readings.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Left && key != GDK_KEY_Right) {
                // Other keys return false and pass on to other handlers.
                return false;
            }
            if (model_.points.empty()) {
                // With nothing recorded the arrows are taken but nothing moves.
                return true;
            }
            // One step is a 96th of the window's length: a window of 86400 seconds gives
            // 900-second steps.
            const double step = windowSeconds(window_) / 96;
            // With no pointed time the walk starts at the chart's end, so the first Left lands one
            // step before the end. The clamp keeps the result between the first point's date and
            // the end.
            const Date from = pointer_.value_or(model_.end);
            pointAtTime(std::clamp(from + (key == GDK_KEY_Left ? -step : step),
                                   model_.points.front().date, model_.end));
            return true;
        },
        false);
    chart_->add_controller(keys);
    card->append(*chart_);
    addToGroup(chartGroup, *card);
    column->append(*wrapWidget(chartGroup));

    GtkWidget* health = preferencesGroup(_("Battery Health"));
    const char* titles[] = {_("Health"), _("Cycles"), _("Forecast"), _("Trend")};
    // Four rows whose order matches the four values that show writes into them.
    for (int i = 0; i < 4; ++i) {
        healthRows_[i] = actionRow(titles[i], "", nullptr);
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(health), healthRows_[i]);
    }
    column->append(*wrapWidget(health));

    // colors() reads the style manager on every draw, so a queued redraw is enough to follow a
    // change of dark or high contrast.
    g_signal_connect_swapped(styles(), "notify::dark", G_CALLBACK(gtk_widget_queue_draw),
                             chart_->gobj());
    g_signal_connect_swapped(styles(), "notify::high-contrast", G_CALLBACK(gtk_widget_queue_draw),
                             chart_->gobj());
}

ChartColors HistoryPage::colors() const {
    const bool dark = adw_style_manager_get_dark(styles());
    // High contrast wins over the plain palettes but still follows dark or light.
    if (adw_style_manager_get_high_contrast(styles())) {
        return ChartColors::highContrast(dark);
    }
    return dark ? ChartColors::dark() : ChartColors::light();
}

void HistoryPage::show(const InsightRecords& records, const std::optional<ChargeSettings>& settings,
                       Date now, double localOffset) {
    // Copies kept so rebuildChart and pointAtTime can work later from window toggles and pointer
    // events, without new records.
    recent_ = records.recent;
    coarse_ = records.coarse;
    settings_ = settings;
    now_ = now;
    localOffset_ = localOffset;

    const bool unreadable = records.unreadableFile(InsightFiles::chargeRecent) ||
                            records.unreadableFile(InsightFiles::chargeCoarse);
    // The empty child shows only when both charge files gave nothing. One unreadable file next to
    // one with data shows the records child with the problem card instead.
    if (recent_.empty() && coarse_.empty()) {
        if (unreadable) {
            adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty_), "dialog-warning-symbolic");
            adw_status_page_set_title(ADW_STATUS_PAGE(empty_),
                                      _("The charge records could not be read"));
            // The store's sentences name each file with its folder.
            std::string files;
            for (auto file : {InsightFiles::chargeRecent, InsightFiles::chargeCoarse}) {
                if (records.unreadableFile(file)) {
                    files += records.unreadable.at(std::string(file)) + "\n";
                }
            }
            // The status page's description is markup, so file names containing characters such as
            // < or & are escaped first.
            gchar* escaped = g_markup_escape_text(
                (files + _("The charge limit service sets a damaged file aside and records "
                           "again; the chart returns within 15 minutes."))
                    .c_str(),
                -1);
            adw_status_page_set_description(ADW_STATUS_PAGE(empty_), escaped);
            g_free(escaped);
        } else {
            adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty_), "document-open-recent-symbolic");
            adw_status_page_set_title(ADW_STATUS_PAGE(empty_), _("No Charge Recorded Yet"));
            adw_status_page_set_description(
                ADW_STATUS_PAGE(empty_),
                _("While the charge limit service runs it records the battery's charge every "
                  "5 minutes. The first records appear here within 15 minutes."));
        }
        page_->set_visible_child("empty");
    } else {
        page_->set_visible_child("records");
    }
    // The health file is included here, so an unreadable health file also shows the card above the
    // chart.
    problem_.show(records,
                  {InsightFiles::chargeRecent, InsightFiles::chargeCoarse, InsightFiles::health},
                  _("The charge records could not be read"));

    // The charge and rate figures come from the recent records only.
    const HistoryFigures figures = historyFigures(recent_, now_);
    charge_->set_text(figures.charge);
    setAccessibleName(*charge_, fill(_("Charge {}"), {figures.charge}));
    rate_->set_text(figures.rate);
    // pointer_ is kept, so a time pointed at before the reload stays pointed at against the new
    // model.
    rebuildChart();
    const HealthView health = healthView(records.health);
    const std::string values[] = {health.health, health.cycles, health.forecast, health.trend};
    for (int i = 0; i < 4; ++i) {
        setRowSubtitle(healthRows_[i], values[i]);
    }
}

void HistoryPage::rebuildChart() {
    // The model depends on the window, so every window change or new set of records rebuilds it.
    model_ = chartModel(window_, recent_, coarse_, now_, settings_);
    const char* captions[] = {_("Charge over the last day"), _("Charge over the last week"),
                              _("Charge over the last month")};
    // The caption is chosen by the window's value used as an index: 0, 1 or 2 here.
    const std::string caption = captions[static_cast<int>(window_)];
    caption_->set_text(caption);
    // Kept because pointAtTime builds the chart's accessible description from it.
    summaryText_ = periodSummary(model_, window_, localOffset_) + ".";
    summary_->set_text(summaryText_);
    setAccessibleName(*chart_, caption);
    // Applies the kept pointer to the new model to refresh the reading, and queues the redraw.
    pointAtTime(pointer_);
}

// Four cases: a record at the time gives its text, and a time with no record gives "No record at"
// with the clock for a day or with the day and clock for longer windows. No pointed time gives the
// latest record, and an empty model gives "Nothing recorded".
void HistoryPage::pointAtTime(std::optional<Date> when) {
    pointer_ = when;
    std::optional<ChargePoint> point;
    if (when) {
        point = pointAt(model_, *when);
    }
    std::string reading;
    if (point) {
        reading = pointText(*point, window_, localOffset_);
    } else if (when && !model_.points.empty()) {
        reading = fill(_("No record at {}"),
                       {window_ == HistoryWindow::day ? clockText(*when, localOffset_)
                                                      : dayAndClockText(*when, localOffset_)});
    } else if (!model_.points.empty()) {
        reading = latestText(model_.points.back(), now_, localOffset_);
    } else {
        reading = _("Nothing recorded");
    }
    hover_->set_text(reading);
    // A screen reader hears the reading the arrow keys reach; otherwise the
    // period's summary and the latest reading.
    setAccessibleDescription(*chart_, when ? reading : summaryText_ + " " + reading + ".");
    // Every pointer change and every rebuild redraws, because the draw function paints pointer_.
    chart_->queue_draw();
}

namespace {

// An application: its name and impact, a bar as wide as the row, its
// figures under it.
struct AppListRow : Gtk::ListBoxRow {
    AppListRow() {
        inert(*this);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
        box->set_margin(12);
        auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        name = words("");
        name->set_hexpand(true);
        impact = words("", "dim-label");
        impact->set_xalign(1);
        top->append(*name);
        top->append(*impact);
        box->append(*top);
        bar = Gtk::make_managed<Gtk::LevelBar>();
        bar->set_hexpand(true);
        // Without the low, high and full offsets the bar keeps one style whatever the app's
        // fraction.
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_LOW);
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_HIGH);
        bar->remove_offset_value(GTK_LEVEL_BAR_OFFSET_FULL);
        box->append(*bar);
        figures = words("", "dim-label");
        figures->add_css_class("caption");
        box->append(*figures);
        meaning = words("", "dim-label");
        meaning->add_css_class("caption");
        box->append(*meaning);
        set_child(*box);
    }
    void show(const AppRow& app) {
        name->set_text(app.name);
        impact->set_text(app.impact);
        impact->set_tooltip_text(app.impactMeaning);
        bar->set_value(app.fraction);
        // The battery part and its " · " separator appear only when the app has a battery text.
        const std::string line =
            app.battery.empty() ? app.energy : app.energy + " · " + app.battery;
        figures->set_text(line);
        meaning->set_text(app.meaning);
        meaning->set_visible(!app.meaning.empty());
        // The row's name repeats the visible line, and its description adds the meaning (when
        // there is one) before the impact's meaning.
        setAccessibleName(*this, fill(_("{}: {}, impact {}"), {app.name, line, app.impact}));
        setAccessibleDescription(*this, app.meaning.empty()
                                            ? app.impactMeaning
                                            : app.meaning + ". " + app.impactMeaning);
        setAccessibleName(*bar, fill(_("{}: {}, impact {}"), {app.name, app.energy, app.impact}));
    }
    Gtk::Label* name = nullptr;
    Gtk::Label* impact = nullptr;
    Gtk::LevelBar* bar = nullptr;
    Gtk::Label* figures = nullptr;
    Gtk::Label* meaning = nullptr;
};

// Two lines: a title and what is under it.
struct TextListRow : Gtk::ListBoxRow {
    TextListRow() {
        inert(*this);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
        box->set_margin(12);
        top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        title = words("");
        title->set_hexpand(true);
        top->append(*title);
        box->append(*top);
        lines = words("", "dim-label");
        lines->add_css_class("caption");
        box->append(*lines);
        set_child(*box);
    }
    void show(const std::string& first, const std::string& rest) {
        title->set_text(first);
        lines->set_text(rest);
        // The caption line hides when there is nothing under the title.
        lines->set_visible(!rest.empty());
    }
    Gtk::Box* top = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* lines = nullptr;
};

// A charger: its name, the verdict with its sign on a line of its own (a
// short text that never has to share the row's width), then the details.
struct ChargerListRow : TextListRow {
    ChargerListRow() {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        icon = Gtk::make_managed<Gtk::Image>();
        verdict = words("");
        line->append(*icon);
        line->append(*verdict);
        // Relies on TextListRow's child being its vertical box; the verdict line goes between the
        // title line and the caption.
        auto* box = dynamic_cast<Gtk::Box*>(get_child());
        box->insert_child_after(*line, *top);
    }
    void show(const ChargerRow& row) {
        // The details and the last-seen text share the caption, on two lines.
        TextListRow::show(row.name, row.details + "\n" + row.lastSeen);
        icon->set_from_icon_name(row.slow ? "dialog-warning-symbolic" : "emblem-ok-symbolic");
        // Rows are reused by KeyedListRows and can switch between slow and good, so the other
        // class is removed before this one is added.
        icon->remove_css_class(row.slow ? "success" : "warning");
        icon->add_css_class(row.slow ? "warning" : "success");
        setAccessibleName(*icon, row.slow ? _("Slow") : _("Good"));
        verdict->set_text(row.verdict);
        setAccessibleName(*this, fill(_("{}: {}"), {row.name, row.verdict}));
    }
    Gtk::Image* icon = nullptr;
    Gtk::Label* verdict = nullptr;
};

// The line a list shows while it has no row.
Gtk::Label* placeholder(Gtk::ListBox& list) {
    // Returned so the page can set the text, which shows only while the list has no row.
    auto* text = words("", "dim-label");
    text->set_margin(12);
    list.set_placeholder(*text);
    return text;
}

}  // namespace

UsagePage::UsagePage() {
    addRecordStyles();
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("usage-page");
    GtkWidget* top = adw_preferences_group_new();
    // The first group holds only the problem card, so the warning sits above both lists.
    addToGroup(top, problem_.widget());
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(top));

    appsGroup_ = preferencesGroup(_("Applications Today"));
    apps_ = boxedList(_("Applications by energy used today"));
    auto* noApps = placeholder(*apps_);
    noApps->set_text(_("Nothing recorded"));
    addToGroup(appsGroup_, *apps_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(appsGroup_));
    GtkWidget* drains = preferencesGroup(_("Charge Lost While Asleep"));
    drains_ = boxedList(_("Charge lost while asleep"));
    drainsEmpty_ = placeholder(*drains_);
    addToGroup(drains, *drains_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(drains));
    // Both lists are created first, so the row keepers can hold them.
    appRows_ = std::make_unique<KeyedListRows>(*apps_);
    drainRows_ = std::make_unique<KeyedListRows>(*drains_);
}

void UsagePage::show(const InsightRecords& records, Date now, double localOffset) {
    // A span of 86400 seconds, one day, matching the "Applications Today" heading; the battery's
    // capacity is read again on each show.
    const UsageView view =
        usageView(records.energy, records.drains, now, 86400, batteryCapacity(), localOffset);
    problem_.show(records, {InsightFiles::energy, InsightFiles::drains},
                  _("The usage records could not be read"));
    std::string description = view.explanation;
    // The impact scale is explained only when there is an app to rate.
    if (!view.apps.empty()) {
        description += " " + std::string(_("Impact is the average power: Very low under 0.1 W, "
                                           "Low under 0.5 W, Moderate under 1.5 W, High under "
                                           "4 W, Very high above."));
    }
    // The group's description is markup, so the joined text is escaped first.
    gchar* escaped = g_markup_escape_text(description.c_str(), -1);
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(appsGroup_), escaped);
    g_free(escaped);

    // Apps are keyed by name: an app whose name stays keeps its row and moves with its place in
    // view.apps.
    std::vector<std::string> names;
    for (const auto& app : view.apps) {
        names.push_back(app.name);
    }
    appRows_->show(
        names, [] { return Gtk::make_managed<AppListRow>(); },
        [&](Gtk::ListBoxRow& row, std::size_t i) {
            // Every row in this list came from the make function just above, so the cast matches.
            dynamic_cast<AppListRow&>(row).show(view.apps[i]);
        });

    std::vector<std::string> whens;
    for (const auto& drain : view.drains) {
        // Drains are keyed by their when text, so a drain already shown keeps its row.
        whens.push_back(drain.when);
    }
    drainRows_->show(
        whens, [] { return Gtk::make_managed<TextListRow>(); },
        [&](Gtk::ListBoxRow& row, std::size_t i) {
            dynamic_cast<TextListRow&>(row).show(view.drains[i].when, view.drains[i].message);
        });
    // The placeholder's text comes from the view on each show.
    drainsEmpty_->set_text(view.drainsEmpty);
}

ChargersPage::ChargersPage() {
    addRecordStyles();
    GtkWidget* page = adw_preferences_page_new();
    page_ = wrapWidget(page);
    page_->set_name("chargers-page");
    GtkWidget* top = adw_preferences_group_new();
    // As on the usage page, the problem card gets a group of its own above the list.
    addToGroup(top, problem_.widget());
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(top));
    GtkWidget* group =
        preferencesGroup(_("Chargers Seen"),
                         _("Each adapter this laptop was plugged into, and how well it charges"));
    list_ = boxedList(_("Chargers seen"));
    empty_ = placeholder(*list_);
    addToGroup(group, *list_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    rows_ = std::make_unique<KeyedListRows>(*list_);
}

void ChargersPage::show(const InsightRecords& records, double localOffset) {
    const ChargersView view = chargersView(records.chargers, localOffset);
    problem_.show(records, {InsightFiles::chargers}, _("The charger records could not be read"));
    // Chargers are keyed by their id, so a charger seen again keeps its row.
    std::vector<std::string> ids;
    for (const auto& row : view.rows) {
        ids.push_back(row.id);
    }
    rows_->show(
        ids, [] { return Gtk::make_managed<ChargerListRow>(); },
        [&](Gtk::ListBoxRow& row, std::size_t i) {
            dynamic_cast<ChargerListRow&>(row).show(view.rows[i]);
        });
    // The sentence about when chargers appear is added only when the view gives an empty text;
    // otherwise the placeholder is left blank.
    empty_->set_text(view.empty.empty()
                         ? std::string()
                         : view.empty + " " +
                               _("A charger appears here once the laptop is plugged in while "
                                 "the charge limit service runs."));
}

}  // namespace orvano
