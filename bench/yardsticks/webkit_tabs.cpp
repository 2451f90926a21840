// Bare WebKitGTK views set up as the browser's tab pages are: a web context of their own, the sandbox on, in a window
// of their own. What the browser's own figures are set beside.
//
//   bench-webkit-tabs load URL          prints "load_ms <n>": from making the context to the end of the page's load
//   bench-webkit-tabs memory URL COUNT  COUNT views of one context load the page, one shown and the others hidden as
//                                       a window's inactive tabs are; prints "pss_kib <n>": the proportional set
//                                       size of this process and every process below it, once all have loaded

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

#include "base/process.h"

namespace {

using Clock = std::chrono::steady_clock;

/// What a page that has just loaded still settles (its first frames, the engine's caches) before it is measured.
constexpr guint settle_ms = 500;

struct Run {
    Clock::time_point start = Clock::now();
    int loading = 0;
    bool memory = false;
};

void on_load(WebKitWebView*, WebKitLoadEvent event, void* data) {
    auto& run = *static_cast<Run*>(data);
    if (event != WEBKIT_LOAD_FINISHED || --run.loading > 0) return;
    if (!run.memory) {
        std::printf("load_ms %.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - run.start).count());
        std::fflush(stdout);
        return gtk_main_quit();
    }
    g_timeout_add(
        settle_ms,
        [](void*) -> gboolean {
            std::printf("pss_kib %llu\n", static_cast<unsigned long long>(tavik::family_memory(getpid()) / 1024));
            std::fflush(stdout);
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

gboolean on_failure(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, void*) {
    std::fprintf(stderr, "%s: %s\n", uri, error->message);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || (mode != "load" && mode != "memory") || (mode == "memory" && argc < 4)) {
        std::fprintf(stderr, "usage: %s load URL | memory URL COUNT\n", argv[0]);
        return 2;
    }
    const char* url = argv[2];
    const int count = mode == "memory" ? std::max(std::atoi(argv[3]), 1) : 1;

    Run run{.loading = count, .memory = mode == "memory"};
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    GtkWidget* stack = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(window), stack);
    for (int i = 0; i < count; ++i) {
        // A content manager for each, as each tab has.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &run);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_failure), nullptr);
        gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), std::to_string(i).c_str());
        webkit_web_view_load_uri(view, url);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
