/*
 * Builds libadwaita rows and groups through its C API and wraps them for gtkmm, sets accessible
 * names and descriptions, and sends wheel scrolling over a control to its page instead. It also
 * walks widget trees to name nodes for screen readers, using a per-widget data mark so later walks
 * skip what is already named, and loads GtkBuilder resources, aborting when a resource or an id is
 * missing.
 */
#include "OrvanoWindow/Widgets.hpp"

#include <algorithm>
#include <cmath>

#include "OrvanoApp/Translate.hpp"

namespace orvano {

// Glib::wrap gives the C widget a C++ wrapper, and Gtk::manage hands its lifetime to the gtkmm
// container it is later added to.
Gtk::Widget* wrapWidget(GtkWidget* widget) {
    return Gtk::manage(Glib::wrap(widget));
}

void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name) {
    // The GValue must be initialised with the ustring type before set; update_property reads the
    // accessible label from it.
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(name);
    widget.update_property(Gtk::Accessible::Property::LABEL, value);
}

// Same as setAccessibleName, but for the DESCRIPTION property.
void setAccessibleDescription(Gtk::Widget& widget, const Glib::ustring& description) {
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(description);
    widget.update_property(Gtk::Accessible::Property::DESCRIPTION, value);
}

GtkWidget* preferencesGroup(const std::string& title, const std::string& description) {
    GtkWidget* group = adw_preferences_group_new();
    // The group reads its title and description as Pango markup, so both are escaped first ("Fast
    // & slow" is set as "Fast &amp; slow"); an empty string skips the setter and the group shows
    // no such line.
    if (!title.empty()) {
        gchar* escaped = g_markup_escape_text(title.c_str(), -1);
        adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), escaped);
        g_free(escaped);
    }
    if (!description.empty()) {
        gchar* escaped = g_markup_escape_text(description.c_str(), -1);
        adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), escaped);
        g_free(escaped);
    }
    return group;
}

void addToGroup(GtkWidget* group, Gtk::Widget& child) {
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), child.gobj());
}

GtkWidget* actionRow(const std::string& title, const std::string& subtitle, Gtk::Widget* suffix) {
    GtkWidget* row = adw_action_row_new();
    // Markup is turned off here instead of escaping, so a title containing "<" or "&" shows as
    // typed.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    setRowSubtitle(row, subtitle);
    // One Tab stop per row: the control, named by the row's title (a
    // button keeps its own short label on screen). A row without a control
    // does nothing and takes no focus.
    gtk_widget_set_focusable(row, FALSE);
    if (suffix != nullptr) {
        suffix->set_valign(Gtk::Align::CENTER);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), suffix->gobj());
        // A button keeps its own short visible label and takes the row title as its accessible
        // name; any other suffix becomes the row's activatable widget.
        if (dynamic_cast<Gtk::Button*>(suffix) != nullptr) {
            setAccessibleName(*suffix, title);
        } else {
            // A click anywhere on the row works the switch or the field, and
            // the row's title names it (labelled-by: a name of its own too
            // would be read twice).
            adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), suffix->gobj());
        }
    } else {
        // With no control, the row is made inert so a click or Enter on it does nothing.
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    }
    return row;
}

void setRowSubtitle(GtkWidget* row, const std::string& subtitle) {
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
}

Gtk::ListBoxRow* textRow(const std::string& title, const std::string& subtitle,
                         Gtk::Widget* suffix) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    // Display only: these rows hold labels and an optional suffix, never an action of their own.
    row->set_activatable(false);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box->set_margin(12);
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    // The label column expands, pushing any suffix to the row's right edge.
    lines->set_hexpand(true);
    lines->set_valign(Gtk::Align::CENTER);
    auto* first = label(title);
    lines->append(*first);
    // An empty subtitle adds no second label, so the row has no blank line.
    if (!subtitle.empty()) {
        auto* second = label(subtitle, "dim-label");
        second->add_css_class("caption");
        lines->append(*second);
    }
    box->append(*lines);
    if (suffix != nullptr) {
        suffix->set_valign(Gtk::Align::CENTER);
        box->append(*suffix);
    }
    row->set_child(*box);
    return row;
}

Gtk::Label* label(const std::string& text, const char* cssClass) {
    auto* l = Gtk::make_managed<Gtk::Label>();
    // Markup is off before the text is set, so record names with "<" or "&" show literally.
    l->set_use_markup(false);
    l->set_text(text);
    l->set_xalign(0);
    l->set_wrap(true);
    l->set_wrap_mode(Pango::WrapMode::WORD);
    if (cssClass != nullptr) {
        l->add_css_class(cssClass);
    }
    return l;
}

void wheelScrollsPage(Gtk::Widget& control) {
    auto wheel = Gtk::EventControllerScroll::create();
    wheel->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    // Capture: the page sees the wheel before the control's own handler.
    wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    GtkWidget* widget = control.gobj();
    GtkEventControllerScroll* raw = wheel->gobj();
    wheel->signal_scroll().connect(
        [widget, raw](double, double dy) {
            // The scrolled window is looked up on each event, not when attached, so the control
            // may be placed inside one later.
            GtkWidget* scrolled = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
            if (scrolled == nullptr) {
                return true;  // nothing to scroll; the value stays all the same
            }
            GtkAdjustment* adjustment =
                gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
            const double page = gtk_adjustment_get_page_size(adjustment);
            // A wheel notch moves as far as GTK moves a page for one: the
            // page height to the power 2/3; a touchpad gives pixels.
            const double step = gtk_event_controller_scroll_get_unit(raw) == GDK_SCROLL_UNIT_SURFACE
                                    ? 1.0
                                    : std::pow(page, 2.0 / 3.0);
            // The highest value is upper minus page; with upper 1000 and page 800 it is 200, so
            // 150 + 86.2 is clamped to 200. max(0, top) covers content shorter than the page.
            const double top = gtk_adjustment_get_upper(adjustment) - page;
            gtk_adjustment_set_value(
                adjustment, std::clamp(gtk_adjustment_get_value(adjustment) + dy * step,
                                       gtk_adjustment_get_lower(adjustment), std::max(0.0, top)));
            return true;
        },
        false);
    control.add_controller(wheel);
}

namespace {

// Key of the per-widget data mark; only whether it is non-null is checked.
constexpr const char* namedKey = "orvano-named";

// The title of the nearest group or row around `widget`; "" when none.
std::string holderTitle(GtkWidget* widget) {
    // Walks outward from the parent; the first row or group met wins, so a row's title beats the
    // title of the group around it.
    for (GtkWidget* up = gtk_widget_get_parent(widget); up != nullptr;
         up = gtk_widget_get_parent(up)) {
        if (ADW_IS_PREFERENCES_ROW(up)) {
            return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(up));
        }
        if (ADW_IS_PREFERENCES_GROUP(up)) {
            const char* title = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(up));
            return title != nullptr ? title : "";
        }
    }
    return "";
}

// A combo row's choices are plain strings; each one names the list item
// that holds it, which GTK would otherwise announce as nothing.
void setupChoice(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    // Setup makes one empty label per list item; bind fills it each time the item shows a choice.
    GtkWidget* words = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(words), 0);
    gtk_list_item_set_child(item, words);
}

void bindChoice(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    GtkWidget* words = gtk_list_item_get_child(item);
    const char* text =
        gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item)));
    gtk_label_set_text(GTK_LABEL(words), text);
    // The label's parent is the list item's widget, which receives the choice text as its name.
    if (GtkWidget* holder = gtk_widget_get_parent(words)) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(holder), GTK_ACCESSIBLE_PROPERTY_LABEL, text,
                                       -1);
    }
}

void nameChoices(GtkWidget* comboRow) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(setupChoice), nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(bindChoice), nullptr);
    adw_combo_row_set_factory(ADW_COMBO_ROW(comboRow), factory);
    // Drops this function's reference; the combo row keeps the factory alive.
    g_object_unref(factory);
}

}  // namespace

void markNamed(GtkWidget* widget) {
    g_object_set_data(G_OBJECT(widget), namedKey, GINT_TO_POINTER(1));
}

// Children are handled before their parent, and a marked widget is skipped, so calling this again
// after adding widgets names only the new ones.
void nameForScreenReaders(GtkWidget* root) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        nameForScreenReaders(child);
    }
    if (g_object_get_data(G_OBJECT(root), namedKey) != nullptr) {
        return;
    }
    if (GTK_IS_IMAGE(root)) {
        gtk_accessible_update_state(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        markNamed(root);
    } else if (ADW_IS_EXPANDER_ROW(root)) {
        // Its title is read from the row inside it; the expander itself
        // would be an unnamed list item around that row.
        gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       adw_preferences_row_get_title(ADW_PREFERENCES_ROW(root)),
                                       -1);
        markNamed(root);
    } else if (ADW_IS_COMBO_ROW(root)) {
        nameChoices(root);
        markNamed(root);
    } else if (GTK_IS_LIST_BOX(root) || GTK_IS_LIST_VIEW(root)) {
        // A list box with no titled holder stays unmarked, so a later walk can name it once it
        // sits in a group.
        const std::string title = holderTitle(root);
        if (!title.empty()) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           title.c_str(), -1);
            markNamed(root);
        }
    }
}

void closeWithControlW(GtkWidget* window) {
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>w"),
                         gtk_named_action_new("window.close")));
    gtk_widget_add_controller(window, shortcuts);
}

GtkBuilder* builderFor(const char* resource) {
    GtkBuilder* builder = gtk_builder_new();
    gtk_builder_set_translation_domain(builder, textDomain);
    GError* error = nullptr;
    // The translation domain is set before loading so translatable strings in the resource are
    // translated; a load failure aborts through g_error. The caller owns the returned builder.
    if (!gtk_builder_add_from_resource(builder, resource, &error)) {
        g_error("%s: %s", resource, error->message);
    }
    return builder;
}

GtkWidget* builderWidget(GtkBuilder* builder, const char* id) {
    GObject* object = gtk_builder_get_object(builder, id);
    // An object with this id that is not a widget aborts as well.
    if (object == nullptr || !GTK_IS_WIDGET(object)) {
        g_error("the window's resources name no widget \"%s\"", id);
    }
    return GTK_WIDGET(object);
}

}  // namespace orvano
