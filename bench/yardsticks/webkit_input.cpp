// A plain input in a page of a bare WebKitGTK window titled "bench-input", set up as Tavik's pages are (sandbox on, a
// page from a custom scheme, no compositing on the GPU): what a field of Tavik's pages is set beside.
//
//   bench-webkit-input TEXT   prints "ready" once the page has the focus in its input; each time the input holds
//                             TEXT in full at the start of a frame, prints "shown <ms>", the wall clock in
//                             milliseconds at that frame's start, and empties itself at the next typing's first key,
//                             so that no frame of its own comes between the letters' frame and the lag's end.
//                             It ends when its input does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bare.h"

namespace {

// The text is handed in through the page's address, so that the page is the same for every text.
constexpr const char* page = R"(<!doctype html><html><head><meta charset="UTF-8"><title>bench-input</title></head>
<body><input id="field" style="width: 600px"><script>
const text = decodeURIComponent(location.hash.slice(1));
const field = document.getElementById('field');
// The frame's start: its drawing reaches the server after it, as the program's pages are measured.
const look = () => {
  if (field.value.startsWith(text)) webkit.messageHandlers.shown.postMessage(Date.now());
  else requestAnimationFrame(look);
};
// Before the key's letter lands.
field.addEventListener('keydown', () => {
  if (!field.value.startsWith(text)) return;
  field.value = '';
  requestAnimationFrame(look);
});
field.focus();
requestAnimationFrame(() => { webkit.messageHandlers.ready.postMessage(0); look(); });
</script></body></html>)";

void serve(WebKitURISchemeRequest* request, void*) {
    bare::serve_page(request, page, webkit_uri_scheme_request_finish);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, void*) {
    std::puts("ready");
    std::fflush(stdout);
}

void on_shown(WebKitUserContentManager*, WebKitJavascriptResult* result, void*) {
    std::printf("shown %.3f\n", jsc_value_to_double(webkit_javascript_result_get_js_value(result)));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    g_signal_connect(content, "script-message-received::shown", G_CALLBACK(on_shown), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    webkit_user_content_manager_register_script_message_handler(content, "shown");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bench-input");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gchar* escaped = g_uri_escape_string(argv[1], nullptr, true);
    const std::string address = std::string("bench://page/index.html#") + escaped;
    g_free(escaped);
    webkit_web_view_load_uri(view, address.c_str());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Its input ends with the benchmark.
    bare::quit_when_input_ends();
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    return 0;
}
