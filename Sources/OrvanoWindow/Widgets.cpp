#include "OrvanoWindow/Widgets.hpp"

namespace orvano {

Gtk::Widget* wrapWidget(GtkWidget* widget) {
    return Gtk::manage(Glib::wrap(widget));
}

void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name) {
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(name);
    widget.update_property(Gtk::Accessible::Property::LABEL, value);
}

void setAccessibleDescription(Gtk::Widget& widget, const Glib::ustring& description) {
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(description);
    widget.update_property(Gtk::Accessible::Property::DESCRIPTION, value);
}

GtkWidget* preferencesGroup(const std::string& title, const std::string& description) {
    GtkWidget* group = adw_preferences_group_new();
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
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
    setRowSubtitle(row, subtitle);
    if (suffix != nullptr) {
        suffix->set_valign(Gtk::Align::CENTER);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), suffix->gobj());
        if (dynamic_cast<Gtk::Button*>(suffix) != nullptr) {
            // A button keeps its own short label on screen; its accessible
            // name is the row's title alone.
            setAccessibleName(*suffix, title);
        } else {
            // The row names its activatable widget (labelled-by its title).
            adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), suffix->gobj());
        }
    }
    return row;
}

void setRowSubtitle(GtkWidget* row, const std::string& subtitle) {
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle.c_str());
}

Gtk::ListBoxRow* textRow(const std::string& title, const std::string& subtitle,
                         Gtk::Widget* suffix) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_activatable(false);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    box->set_margin(12);
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    lines->set_hexpand(true);
    lines->set_valign(Gtk::Align::CENTER);
    auto* first = label(title);
    lines->append(*first);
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
    l->set_use_markup(false);
    l->set_text(text);
    l->set_xalign(0);
    l->set_wrap(true);
    l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    if (cssClass != nullptr) {
        l->add_css_class(cssClass);
    }
    return l;
}

}  // namespace orvano
