// A bare GTK entry in a window of its own, titled "bench-entry": what the address bar's typing is set beside.
//
//   bench-gtk-entry TEXT   prints "ready" once the window is drawn; each time the entry has drawn TEXT in full, prints
//                          "shown <ms>", the wall clock in milliseconds, and empties itself for the next typing. It
//                          ends when its input does.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "bare.h"

namespace {

struct Watch {
    std::string text;
    bool ready = false;
    bool shown = false;
};

gboolean on_drawn(GtkWidget* entry, cairo_t*, void* data) {
    auto& watch = *static_cast<Watch*>(data);
    if (!watch.ready) {
        watch.ready = true;
        std::puts("ready");
        std::fflush(stdout);
    }
    if (!watch.shown && std::string(gtk_entry_get_text(GTK_ENTRY(entry))).starts_with(watch.text)) {
        watch.shown = true;
        std::printf("shown %.3f\n", static_cast<double>(g_get_real_time()) / 1000);
        std::fflush(stdout);
        g_idle_add(
            [](void* entry) -> gboolean {
                gtk_entry_set_text(GTK_ENTRY(entry), "");
                return G_SOURCE_REMOVE;
            },
            entry);
    }
    return FALSE;
}

void on_changed(GtkEditable* entry, void* data) {
    if (gtk_entry_get_text_length(GTK_ENTRY(entry)) == 0) static_cast<Watch*>(data)->shown = false;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
        return 2;
    }
    Watch watch{.text = argv[1]};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bench-entry");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect_after(entry, "draw", G_CALLBACK(on_drawn), &watch);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), &watch);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Its input ends with the benchmark.
    bare::quit_when_input_ends();
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
