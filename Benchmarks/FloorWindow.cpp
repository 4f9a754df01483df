// The floor the window's cost is measured against: the least a libadwaita
// application shows, one AdwApplicationWindow with a header bar and an empty
// page, at the window's own default size. Built only for WindowBench.

#include <adwaita.h>

namespace {

void activate(GtkApplication* app, gpointer) {
    GtkWidget* window = adw_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 820, 860);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), adw_header_bar_new());
    GtkWidget* page = adw_status_page_new();
    gtk_widget_set_vexpand(page, TRUE);
    gtk_box_append(GTK_BOX(content), page);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), content);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    AdwApplication* app = adw_application_new("org.orvano.Floor", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
