// Loaded by the engine into the page processes of the browser's tab contexts, never into those of our own pages.
// It does what the engine allows only from inside a page's process: it tells the view which page a message comes
// from, and gives the environment's languages to its requests and scripts. The engine keeps a single list of
// preferred languages for the whole program, so that another environment's list would otherwise be sent.
#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>

#include <string>

#include "../page_channel.h"

namespace {

namespace page_channel = tavik::platform::page_channel;

constexpr const char* channel = "tavikPage";
/// Neither writable, nor configurable, nor enumerable: a page can't put a channel of its own in its place.
constexpr auto sealed = JSCValuePropertyFlags(0);

struct Identity {
    std::string accept_language;
    std::string languages_json;  ///< a JSON list
};

Identity identity;
WebKitWebExtension* this_extension = nullptr;

gboolean set_languages(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, void*) {
    auto* headers = webkit_uri_request_get_http_headers(request);
    if (headers && !identity.accept_language.empty()) {
        soup_message_headers_replace(headers, "Accept-Language", identity.accept_language.c_str());
    }
    return false;
}

/// The sandbox gives the process an id of its own namespace: the view finds it by that namespace instead.
void tell_process(WebKitWebPage* page) {
    char name_space[64] = {};
    const auto length = readlink("/proc/self/ns/pid", name_space, sizeof name_space - 1);
    if (length <= 0) return;
    auto* message = webkit_user_message_new(page_channel::page_process,
                                            g_variant_new("(si)", name_space, static_cast<int>(getpid())));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// The program's world, where its scripts read and change the page: the reader's own buttons speak from there.
WebKitScriptWorld* program_world = nullptr;

// The context menu: the UI process can't read a page's selection, so it travels with the menu. It is read in the
// program's world, where the page's scripts can't stand in for the functions that read it.
gboolean tell_selection(WebKitWebPage* page, WebKitContextMenu* menu, WebKitWebHitTestResult*, void*) {
    // The menu's signal is the one moment the selection is known, and this is its only way to the page's frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, program_world);
    JSCValue* value = jsc_context_evaluate(context, "String(document.getSelection() || '')", -1);
    char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    webkit_context_menu_set_user_data(menu, g_variant_new_string(text ? text : ""));
    g_free(text);
    g_clear_object(&value);
    g_object_unref(context);
    return false;
}

void watch_page(WebKitWebExtension*, WebKitWebPage* page, void*) {
    g_signal_connect(page, "send-request", G_CALLBACK(set_languages), nullptr);
    g_signal_connect(page, "context-menu", G_CALLBACK(tell_selection), nullptr);
    tell_process(page);
}

/// Which page a world's channel speaks for, and the name its messages go under: the world's own, so that the view
/// tells the page's messages from the program's by what it is sent and never by what they say.
struct Channel {
    guint64 page_id = 0;
    const char* message = nullptr;
};

void forget_channel(void* data) {
    delete static_cast<Channel*>(data);
}

/// A script hands a value; the view hears it from this page and this world, and from no other. One past the
/// channel's limit goes no further than this process.
void post_message(JSCValue* value, void* data) {
    const auto* sender = static_cast<const Channel*>(data);
    auto* page = webkit_web_extension_get_page(this_extension, sender->page_id);
    if (!page) return;
    char* json = jsc_value_to_json(value, 0);
    if (json && page_channel::within_limit(strlen(json))) {
        auto* message = webkit_user_message_new(sender->message, g_variant_new_string(json));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    g_free(json);
}

/// `tavikPage` in the world's global object; its messages go under `message`.
void add_channel(JSCContext* context, WebKitWebPage* page, const char* message) {
    auto* sender = new Channel{webkit_web_page_get_id(page), message};
    JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender, forget_channel,
                                            G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_define_property_data(object, "postMessage", sealed, post);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, channel, sealed, object);
    g_object_unref(global);
    g_object_unref(object);
    g_object_unref(post);
}

void offer_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, void*) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    add_channel(context, page, page_channel::page_message);
    if (!identity.languages_json.empty()) {
        const std::string script = "{ const list = Object.freeze(" + identity.languages_json +
                                   ");"
                                   " Object.defineProperty(Navigator.prototype, 'language', "
                                   "{ get: () => list[0], configurable: true });"
                                   " Object.defineProperty(Navigator.prototype, 'languages', "
                                   "{ get: () => list, configurable: true }); }";
        JSCValue* done = jsc_context_evaluate(context, script.c_str(), -1);
        g_clear_object(&done);
    }
    g_object_unref(context);
}

void offer_program_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, void*) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    add_channel(context, page, page_channel::program_message);
    g_object_unref(context);
}

// Password capture: the capture world's scripts are heard through a function that exists in that world alone. The
// frame that spoke is told by the engine, so a script can't claim another frame's address.
constexpr const char* capture_binding = "__tavikCapture";

WebKitScriptWorld* capture_world = nullptr;

struct CaptureFrame {
    GWeakRef frame;
    guint64 page_id = 0;
};

void forget_capture_frame(void* data) {
    auto* sender = static_cast<CaptureFrame*>(data);
    g_weak_ref_clear(&sender->frame);
    delete sender;
}

void post_capture(JSCValue* value, void* data) {
    if (!jsc_value_is_string(value)) return;
    auto* sender = static_cast<CaptureFrame*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
    if (!frame) return;
    auto* page = webkit_web_extension_get_page(this_extension, sender->page_id);
    char* text = jsc_value_to_string(value);
    if (page && text && page_channel::within_limit(strlen(text))) {
        const char* uri = webkit_frame_get_uri(frame);
        auto* message = webkit_user_message_new(
            page_channel::capture_message,
            g_variant_new("(ssb)", text, uri ? uri : "", webkit_frame_is_main_frame(frame) ? TRUE : FALSE));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    g_free(text);
    g_object_unref(frame);
}

void offer_capture_binding(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, void*) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* sender = new CaptureFrame{};
    g_weak_ref_init(&sender->frame, frame);
    sender->page_id = webkit_web_page_get_id(page);
    JSCValue* post = jsc_value_new_function(context, capture_binding, G_CALLBACK(post_capture), sender,
                                            forget_capture_frame, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, capture_binding, sealed, post);
    g_object_unref(global);
    g_object_unref(post);
    g_object_unref(context);
}

}  // namespace

/// `user_data` is (accept-language header, languages as a JSON list); empty texts leave the engine's own.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    const char* accept_language = "";
    const char* languages_json = "";
    if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(const_cast<GVariant*>(user_data), "(&s&s)", &accept_language, &languages_json);
    }
    identity = {accept_language, languages_json};
    this_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(watch_page), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(offer_channel), nullptr);
    capture_world = webkit_script_world_new_with_name(page_channel::capture_world);
    g_signal_connect(capture_world, "window-object-cleared", G_CALLBACK(offer_capture_binding), nullptr);
    program_world = webkit_script_world_new_with_name(page_channel::program_world);
    g_signal_connect(program_world, "window-object-cleared", G_CALLBACK(offer_program_channel), nullptr);
}
