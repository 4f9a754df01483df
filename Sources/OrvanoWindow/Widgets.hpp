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

// A label that wraps between words only: its narrowest width is its longest
// word, so no word is ever broken across lines.
Gtk::Label* label(const std::string& text, const char* cssClass = nullptr);

// The mouse wheel over `control` (a slider, a number field) scrolls the page
// around it and never changes the control's value: a value changes only by a
// deliberate act (a click, a drag, a key, typing).
void wheelScrollsPage(Gtk::Widget& control);

// Names what libadwaita builds inside `root` for a screen reader (GTK would
// announce an unnamed node by its class name): each list box or list view
// after the group or row that holds it, unless marked with markNamed; each
// combo row's choices by their words; each expander row by its title; images sit inside
// controls that carry the name, so they are hidden from assistive
// technologies unless marked.
void nameForScreenReaders(GtkWidget* root);
void markNamed(GtkWidget* widget);

// Ctrl+W closes `window`, as it closes the main window.
void closeWithControlW(GtkWidget* window);

// A GtkBuilder for one of the window's resources, translated.
GtkBuilder* builderFor(const char* resource);
// The object named `id`; the program's own resource names it, so a missing
// one is a programming error and aborts.
GtkWidget* builderWidget(GtkBuilder* builder, const char* id);
template <class T>
T* builderWrap(GtkBuilder* builder, const char* id) {
    return dynamic_cast<T*>(Glib::wrap(builderWidget(builder, id)));
}

}  // namespace orvano
