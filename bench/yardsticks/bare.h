// What the bare programs that Tavik is set beside share.
#pragma once

#include <gtk/gtk.h>

#include <cstring>

namespace bare {

/// Ends the program's main loop once its standard input ends, as the benchmark's does.
inline void quit_when_input_ends() {
    const GIOFunc quit = [](GIOChannel*, GIOCondition, void*) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    };
    g_io_add_watch(g_io_channel_unix_new(0), GIOCondition(G_IO_HUP | G_IO_ERR), quit, nullptr);
}

/// Answers a request of a custom scheme with the one page that the scheme holds; `finish` is the engine's.
template <class Request, class Finish>
void serve_page(Request* request, const char* page, Finish finish) {
    GInputStream* body = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::strlen(page)), nullptr);
    finish(request, body, static_cast<gint64>(std::strlen(page)), "text/html");
    g_object_unref(body);
}

}  // namespace bare
