// Bare WebKitGTK views set up as the browser's tab pages are: a web context of their own, the sandbox on, in a window
// of their own. What the browser's own figures are set beside.
//
//   bench-webkit-tabs load URL          prints "load_ms <n>": from making the context to the end of the page's load
//   bench-webkit-tabs serve URL         a first view loads the page and stays, so that the context and its network
//                                       process run, then prints "ready"; each line read then opens a new view
//                                       in front, prints "load_ms <n>" from its making to its load, and closes it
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
    bool serve = false;
    WebKitWebContext* context = nullptr;
    GtkWidget* stack = nullptr;
    /// The view that the last line opened, closed at the next.
    GtkWidget* opened = nullptr;
    const char* url = nullptr;
};

void on_load(WebKitWebView*, WebKitLoadEvent event, void* data);
gboolean on_failure(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, void*);

GtkWidget* add_view(Run& run, const std::string& name) {
    // A content manager for each, as each tab has.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", run.context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &run);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_failure), nullptr);
    gtk_stack_add_named(GTK_STACK(run.stack), GTK_WIDGET(view), name.c_str());
    return GTK_WIDGET(view);
}

gboolean on_line(GIOChannel* input, GIOCondition, void* data) {
    auto& run = *static_cast<Run*>(data);
    char* line = nullptr;
    if (g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    g_free(line);
    if (run.opened) gtk_widget_destroy(run.opened);
    run.start = Clock::now();
    run.loading = 1;
    run.opened = add_view(run, "opened");
    gtk_widget_show(run.opened);
    gtk_stack_set_visible_child(GTK_STACK(run.stack), run.opened);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(run.opened), run.url);
    return G_SOURCE_CONTINUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, void* data) {
    auto& run = *static_cast<Run*>(data);
    if (event != WEBKIT_LOAD_FINISHED || --run.loading > 0) return;
    if (run.serve && !run.opened) {
        std::printf("ready\n");
        std::fflush(stdout);
        GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_line, &run);
        return;
    }
    if (!run.memory) {
        std::printf("load_ms %.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - run.start).count());
        std::fflush(stdout);
        if (!run.serve) gtk_main_quit();
        return;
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
    if (argc < 3 || (mode != "load" && mode != "memory" && mode != "serve") || (mode == "memory" && argc < 4)) {
        std::fprintf(stderr, "usage: %s load URL | serve URL | memory URL COUNT\n", argv[0]);
        return 2;
    }
    const char* url = argv[2];
    const int count = mode == "memory" ? std::max(std::atoi(argv[3]), 1) : 1;

    Run run{.loading = count, .memory = mode == "memory", .serve = mode == "serve", .url = url};
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    run.context = context;
    run.stack = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(window), run.stack);
    for (int i = 0; i < count; ++i) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(add_view(run, std::to_string(i))), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
