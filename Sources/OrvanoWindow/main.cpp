// orvano: the window. One instance per user (the application id is unique on
// the session bus); starting it again presents the open window.

#include <adwaita.h>
#include <gtkmm.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>

#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/Version.hpp"
#include "OrvanoWindow/MainWindow.hpp"
#include "OrvanoWindow/Widgets.hpp"

#ifndef ORVANO_LOCALE_DIR
// Used only when the build defines no locale folder.
#define ORVANO_LOCALE_DIR "/usr/share/locale"
#endif

int main(int argc, char** argv) {
    using namespace orvano;
    // The user's locale is taken from the environment before gettext is bound; translations are
    // requested as UTF-8, the encoding GTK expects.
    std::setlocale(LC_ALL, "");
    bindtextdomain(textDomain, ORVANO_LOCALE_DIR);
    bind_textdomain_codeset(textDomain, "UTF-8");

    WindowOptions options;
    // ORVANO_STATE_DIR points the window at other records (tests, demos).
    const char* state = std::getenv("ORVANO_STATE_DIR");
    // Only an absolute path is accepted; a relative or unset value falls back to
    // defaultStateFolder.
    options.stateFolder =
        state != nullptr && state[0] == '/' ? state : std::string(defaultStateFolder);
    // An empty string when no config folder can be derived from XDG_CONFIG_HOME or HOME.
    options.configFolder =
        userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")).value_or("");

    auto app = Gtk::Application::create("org.orvano.Orvano");
    // Shared by reference with every action; null before the first activation and after the window
    // hides, hence each check.
    MainWindow* window = nullptr;
    app->signal_startup().connect([&] {
        // libadwaita is set up at startup, before any of its widgets is built.
        adw_init();
        app->add_action("preferences", [&] {
            if (window != nullptr) {
                window->showPreferences();
            }
        });
        app->add_action("about", [&] {
            GtkWidget* about = adw_about_window_new();
            adw_about_window_set_application_name(ADW_ABOUT_WINDOW(about), _("Orvano"));
            adw_about_window_set_application_icon(ADW_ABOUT_WINDOW(about), "org.orvano.Orvano");
            adw_about_window_set_version(ADW_ABOUT_WINDOW(about),
                                         std::string(OrvanoVersion::string).c_str());
            adw_about_window_set_comments(ADW_ABOUT_WINDOW(about),
                                          _("Keeps the battery's charge where it lasts longest"));
            adw_about_window_set_license_type(ADW_ABOUT_WINDOW(about), GTK_LICENSE_MIT_X11);
            if (window != nullptr) {
                gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(window->gobj()));
            }
            closeWithControlW(about);
            gtk_window_present(GTK_WINDOW(about));
        });
        // app.show-page('history'): from the keyboard (Alt+1 … Alt+4) and
        // from outside (the tray's menu, tests) over the session bus.
        auto showPage = Gio::SimpleAction::create("show-page", Glib::VARIANT_TYPE_STRING);
        showPage->signal_activate().connect([&](const Glib::VariantBase& parameter) {
            // Activating first creates or presents the window, so a page request from outside
            // works when no window is open.
            app->activate();
            if (window != nullptr) {
                window->showPage(
                    Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
            }
        });
        app->add_action(showPage);
        const char* pages[] = {"battery", "history", "usage", "chargers"};
        // Alt+1 to Alt+4 follow this order: Alt+2 triggers "app.show-page::history".
        for (int i = 0; i < 4; ++i) {
            app->set_accel_for_action(std::string("app.show-page::") + pages[i],
                                      "<Alt>" + std::to_string(i + 1));
        }
        app->set_accel_for_action("app.preferences", "<Control>comma");
        app->set_accel_for_action("win.show-help-overlay", "<Control>question");
        app->set_accel_for_action("window.close", "<Control>w");
        app->set_accel_for_action("app.quit", "<Control>q");
        app->add_action("quit", [&] { app->quit(); });
    });
    app->signal_activate().connect([&] {
        if (window == nullptr) {
            // Built on the first activation only; a second start of the program activates this
            // instance, which just presents it.
            window = new MainWindow(options);
            app->add_window(*window);
            // Hiding deletes the window and clears the pointer, so the next activation builds a
            // fresh one.
            window->signal_hide().connect([&] {
                delete window;
                window = nullptr;
            });
        }
        window->present();
    });
    return app->run(argc, argv);
}
