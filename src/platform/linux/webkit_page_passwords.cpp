/*
 * Puts the capture script into the pages' content and passes what that script reports on to the
 * browser. `watch` prepares the content manager, then connects the view's handler, which checks a
 * message's name, shape, sender and size before it announces it on the main loop. `page_address`
 * stands apart and reads a page's present address. Both find the view by its label in the shared
 * `PageViews`, so a view that no longer holds its label is not heard.
 */
#include "platform/linux/webkit_page_passwords.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {
namespace {

constexpr std::string_view capture_message_name = page_channel::capture_message;
/// Marks a content manager that has the capture script already: a popup shares its opener's.
constexpr const char* capture_installed_key = "tavik-capture-installed";

}  // namespace

WebKitPagePasswords::WebKitPagePasswords(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

void WebKitPagePasswords::watch(const std::string& label, WebKitUserContentManager* content, WebKitWebView* view) {
    // An empty script leaves no mark, so a later page with the same content can still install one.
    if (!capture_script.empty() && !g_object_get_data(G_OBJECT(content), capture_installed_key)) {
        auto* script = webkit_user_script_new_for_world(capture_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        world_name(ScriptWorld::Capture), nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The manager holds its own reference; this gives up ours.
        webkit_user_script_unref(script);
        g_object_set_data(G_OBJECT(content), capture_installed_key, GINT_TO_POINTER(1));
    }
    connect_signal(view, "user-message-received",
                   [this, label](WebKitWebView* view, WebKitUserMessage* sent) -> gboolean {
                       // False leaves the message to other handlers. From here on the answer is
                       // true, even for a message that is dropped.
                       if (webkit_user_message_get_name(sent) != capture_message_name) return false;
                       auto* parameters = webkit_user_message_get_parameters(sent);
                       if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssb)"))) return true;
                       if (views_.view_of(label) != view) return true;
                       const char* payload = nullptr;
                       const char* frame_url = nullptr;
                       gboolean top = false;
                       // "&s" borrows the strings from the variant, so they are not freed here and
                       // last only as long as it does.
                       g_variant_get(parameters, "(&s&sb)", &payload, &frame_url, &top);
                       // It may hold a password: its size is all that the log says of it.
                       if (!heard_within_limit(label, capture_binding, strlen(payload), std::nullopt)) return true;
                       CaptureMessage message{label, Secret(payload), frame_url, top != 0};
                       loop_.announce([this, message = std::move(message)] { capture_message.emit(message); });
                       return true;
                   });
}

Result<std::string> WebKitPagePasswords::page_address(const std::string& label) {
    return loop_.call([&]() -> Result<std::string> {
        auto* view = views_.view_of(label);
        if (!view) return custom_error("没有网页 {}", label);
        const char* uri = webkit_web_view_get_uri(view);
        // A view without an address gives an empty string, while a label without a view is an
        // error.
        return std::string(uri ? uri : "");
    });
}

}  // namespace tavik::platform
