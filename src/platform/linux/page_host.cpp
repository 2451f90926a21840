#include "platform/linux/page_host.h"

#include "platform/linux/input_order.h"
#include "platform/linux/webkit_page_dialogs.h"

#include "base/product.h"
#include "base/text.h"
#include "resources/bridge_js.h"

namespace tavik::platform {
namespace {

constexpr const char* scheme = "tavik";
constexpr std::string_view origin = "tavik://app";
constexpr const char* start_page = "tavik://app/index.html";
constexpr const char* message_handler = "tavik";
constexpr const char* dmabuf_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";

/// Whether the switch is ours to take back, rather than the user's.
bool gpu_probe_skipped = false;

// The message handler is visible to every frame of a view, so the only frames are documents written by the page
// itself (a mail's body), which it sandboxes without scripts: nothing in them can reach the handler.
constexpr const char* content_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; frame-src about:; base-uri 'none'; form-action 'none'";

const char* content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, const char*> types[] = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".png", "image/png"},      {".woff2", "font/woff2"}};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

bool is_our_page(const char* uri) {
    const auto rest = uri ? strip_prefix(uri, start_page) : std::nullopt;
    return rest && (rest->empty() || rest->starts_with('#') || rest->starts_with('?'));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A frame's document that the page wrote itself, such as a mail's sandboxed body.
    const bool written_by_page = target && std::string_view(target) == "about:srcdoc";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_our_page(target) || written_by_page)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return true;
}

/// A browser's menu is wanted only for cutting, copying and pasting.
gboolean suppress_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit) {
    return !webkit_hit_test_result_context_is_editable(hit) && !webkit_hit_test_result_context_is_selection(hit);
}

Object<WebKitUserContentManager> content_with_bridge(const std::string& label) {
    Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const auto source = fmt::format("{{\nconst label = {};\n{}}}", dump_json(label), resources::bridge_js());
    const Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler, nullptr);
    return content;
}

/// The promise that a page waits on. It must be settled, and let go, on the main loop.
struct PendingReply {
    Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    Object<JSCContext> context;

    void settle(const std::string& text) {
        const Object<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

}  // namespace

void PageHost::skip_gpu_probe() {
    // Our views never composite on the GPU (see create_view), yet the engine's check of the GPU's buffer sharing,
    // for compositing alone, loads the GL driver before the first page may begin to load. A user's own value wins.
    if (!g_getenv(dmabuf_switch)) gpu_probe_skipped = g_setenv(dmabuf_switch, "1", true);
}

PageHost::PageHost(MainLoop& loop, const UserFolders& folders, PageFiles files, CallHandler on_call)
    : loop_(loop), files_(std::move(files)), on_call_(std::move(on_call)) {
    const auto data = folders.app_data() / "webview";
    const auto cache = folders.cache / product_identifier;
    for (const auto& folder : {data, cache}) std::ignore = create_private_folders(folder);
    const Object<WebKitWebsiteDataManager> storage(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));

    context_.reset(webkit_web_context_new_with_website_data_manager(storage.get()));
    webkit_web_context_set_sandbox_enabled(context_.get(), true);
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context_.get(), scheme,
        [](WebKitURISchemeRequest* request, void* self) { static_cast<PageHost*>(self)->serve(request); }, this,
        nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                          scheme);
}

WebKitWebView* PageHost::create_view(const std::string& label) {
    const auto content = content_with_bridge(label);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content.get(), nullptr));
    // Before any other handler of its input, so that each of them hears the input in order too.
    keep_input_in_order(view);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, false);
    // Our pages are forms and lists, which gain nothing from compositing on the GPU; its first frame costs a GL
    // context and shader builds, and without a GPU those were most of the time until a window could be used.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(suppress_menu), nullptr);
    answer_page_dialogs(view);
    connect_signal(content.get(), "script-message-with-reply-received",
                   [this, label](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply) {
                       receive(label, message, reply);
                       return gboolean{true};
                   });
    webkit_web_view_load_uri(view, start_page);
    // The engine has made its choice for the program's life; programs that we start make their own.
    if (std::exchange(gpu_probe_skipped, false)) g_unsetenv(dmabuf_switch);
    return view;
}

void PageHost::restart(WebKitWebView* view) {
    // A page that hangs would never get round to a plain reload.
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_load_uri(view, start_page);
}

void PageHost::send(WebKitWebView* view, const std::string& events_json) {
    auto* arguments = g_variant_new_parsed("{'events': <%s>}", events_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view,
        "for (const { name, payload } of JSON.parse(events)) "
        "dispatchEvent(new CustomEvent(`tavik:${name}`, { detail: payload }))",
        -1, arguments, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageHost::call_function(WebKitWebView* view, const std::string& body,
                             std::function<void(Result<std::string>)> done) {
    using Done = decltype(done);
    const GAsyncReadyCallback finished = [](GObject* source, GAsyncResult* result, void* data) {
        const std::unique_ptr<Done> done(static_cast<Done*>(data));
        ErrorSlot error;
        const Object<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value) return (*done)(custom_error("{}", error.message()));
        (*done)(Text(jsc_value_to_string(value.get())).get());
    };
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, finished,
                                                   new Done(std::move(done)));
}

void PageHost::serve(WebKitURISchemeRequest* request) const {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    const auto file = uri.starts_with(fmt::format("{}/", origin)) ? files_(path) : std::nullopt;
    const auto body = file.value_or("");

    const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(body.data(), body.size()));
    const Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), body.size()));
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type(path));
    soup_message_headers_append(headers, "Content-Security-Policy", content_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type(path));
    webkit_uri_scheme_response_set_status(response.get(), file ? 200 : 404, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void PageHost::receive(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto call = parse_json(Text(jsc_value_to_string(message)).get()).value_or(Json());
    const auto command = string_at(call, "command");
    if (!command) return webkit_script_message_reply_return_error_message(reply, "malformed call");

    auto pending = std::make_shared<std::optional<PendingReply>>();
    pending->emplace().reply.reset(webkit_script_message_reply_ref(reply));
    (*pending)->context = retain(jsc_value_get_context(message));
    on_call_({label, *command, std::move(call["args"]), [this, pending](const tl::expected<Json, Json>& answer) {
                  // Written around the answer rather than wrapped in a new document, which would copy a listing of
                  // a million names once more while the page waits.
                  auto text = answer ? fmt::format(R"({{"value":{}}})", dump_json(*answer))
                                     : fmt::format(R"({{"error":{}}})", dump_json(answer.error()));
                  loop_.post(
                      [pending, text = std::move(text)] { std::exchange(*pending, std::nullopt)->settle(text); });
              }});
}

}  // namespace tavik::platform
