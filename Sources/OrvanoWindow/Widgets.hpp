#pragma once

// Small helpers over gtkmm and libadwaita's C API (Debian ships no C++
// binding for libadwaita): rows, groups and accessible names. Every text set
// here is plain text, never markup: names from the records come from other
// users' processes and from the hardware.

#include <adwaita.h>
#include <gtkmm.h>

#include <string>

namespace orvano {

// A libadwaita widget owned by its gtkmm parent.
Gtk::Widget* wrapWidget(GtkWidget* widget);

void setAccessibleName(Gtk::Widget& widget, const Glib::ustring& name);
void setAccessibleDescription(Gtk::Widget& widget, const Glib::ustring& description);

// An AdwPreferencesGroup with a title (and a description when not empty).
GtkWidget* preferencesGroup(const std::string& title, const std::string& description = "");
void addToGroup(GtkWidget* group, Gtk::Widget& child);

// An AdwActionRow with `suffix` at its end; activating the row activates the
// suffix, which the row's title names for assistive technologies.
GtkWidget* actionRow(const std::string& title, const std::string& subtitle, Gtk::Widget* suffix);
void setRowSubtitle(GtkWidget* row, const std::string& subtitle);

// A row of plain labels for a boxed list: a title and lines under it.
Gtk::ListBoxRow* textRow(const std::string& title, const std::string& subtitle,
                         Gtk::Widget* suffix = nullptr);

Gtk::Label* label(const std::string& text, const char* cssClass = nullptr);

}  // namespace orvano
