// A bare WebKitGTK window, set up as Tavik's are (sandbox on, a page from a custom scheme). It prints "ready" once
// the page has drawn its first frame, then ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "bare.h"

namespace {

// Serves a built-in page to a web view and reports when its script has run in an animation frame.
// The page's message travels through the content manager to on_ready, which prints the line and
// quits the main loop, and so ends the program.
constexpr const char* page = R"(<!doctype html><html><head><meta charset="UTF-8"><title>Bench</title></head>
<body><div id="root">ready</div><script>
requestAnimationFrame(() => webkit.messageHandlers.ready.postMessage(document.getElementById('root').textContent));
</script></body></html>)";

void serve(WebKitURISchemeRequest* request, void*) {
    bare::serve_page(request, page, webkit_uri_scheme_request_finish);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, void*) {
    std::puts("ready");
    // Into a pipe, stdout is buffered in full; without the flush the reader would see the line at
    // exit, and its timing would include the shutdown.
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the name is registered, so no message can arrive unheard. The signal's
    // detail, the registered name and the script's handler must all read "ready".
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ready");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bench://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
