// What the pages ask to be allowed, held until the browser answers.
#include "platform/linux/webkit_page_permissions.h"
#include "base/log.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_permissions"};
/// Marks a context whose page processes are told their sites' notification answers.
constexpr const char* notifications_heard = "tavik-notification-answers";

/// "scheme://host[:port]" of the page's top document.
std::string origin_of_page(WebKitWebView* view) {
    const auto* uri = webkit_web_view_get_uri(view);
    if (!uri) return {};
    auto* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return {};
    const Text text(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    return text ? text.get() : "";
}

/// What the request asks for, in our words; empty for what the engine must not ask the user about.
std::vector<std::string> permission_kinds(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation"};
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"notifications"};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Asked before the devices, so that sharing a screen is put to the person as that and not
        // as a camera.
        if (webkit_user_media_permission_is_for_display_device(media)) return {"display-capture"};
        // One request may want both devices: it becomes {"camera", "microphone"} under one id, and
        // a single answer covers both.
        std::vector<std::string> kinds;
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.emplace_back("camera");
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.emplace_back("microphone");
        return kinds;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"clipboard-read"};
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {"pointer-lock"};
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {"media-key-system"};
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {"storage-access"};
    // The names of the devices, which a page learns once it has a camera or microphone, and plug-in installs.
    return {};
}

}  // namespace

WebKitPagePermissions::WebKitPagePermissions(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

void WebKitPagePermissions::watch(const std::string& label, const std::string& env, WebKitWebView* view) {
    // A profile that keeps nothing keeps no answers either; for the others, before the context's first page process
    // starts, so that it knows its sites' answers from the start.
    auto* context = webkit_web_view_get_context(view);
    // Null when the environment has no profile; then no answers are handed over.
    const auto* profile = views_.profile_of(env);
    if (profile && profile->data_folder && !g_object_get_data(G_OBJECT(context), notifications_heard)) {
        // Pages of one profile share its context, so the mark keeps the second page from
        // connecting the handler again.
        g_object_set_data(G_OBJECT(context), notifications_heard, GINT_TO_POINTER(1));
        give_notification_answers(context, env);
        connect_signal(context, "initialize-notification-permissions",
                       [this, env](WebKitWebContext* context) { give_notification_answers(context, env); });
    }
    // A view that no longer holds its label gets false, as does a request that `on_request`
    // doesn't take; the engine's own default then denies it.
    connect_signal(view, "permission-request",
                   [this, label](WebKitWebView* view, WebKitPermissionRequest* request) -> gboolean {
                       return views_.view_of(label) == view && on_request(label, view, request);
                   });
    connect_signal(view, "query-permission-state",
                   [this, label](WebKitWebView* view, WebKitPermissionStateQuery* query) -> gboolean {
                       return views_.view_of(label) == view && on_query(label, query);
                   });
}

bool WebKitPagePermissions::on_request(const std::string& label, WebKitWebView* view,
                                       WebKitPermissionRequest* request) {
    auto kinds = permission_kinds(request);
    const auto origin = origin_of_page(view);
    // Without a kind or an origin there is nothing to ask the person, so no id is used up.
    if (kinds.empty() || origin.empty()) return false;
    // Requests and queries draw from the same counter, so an id names one entry whichever of the
    // two it is.
    const auto id = next_id_++;
    // The reference lets the request outlive this signal, which is what makes a late answer
    // possible. Stored before the announcement, so that an answer finds it.
    waiting_[id].request = retain(request);
    PermissionRequest asked{.label = label, .id = id, .origin = origin, .kinds = std::move(kinds)};
    loop_.announce([this, asked = std::move(asked)] { permission_requested.emit(asked); });
    // Tells the engine that the request is taken and will be answered later.
    return true;
}

bool WebKitPagePermissions::on_query(const std::string& label, WebKitPermissionStateQuery* query) {
    // The origin comes from the query itself and not from the view's address, unlike in
    // `on_request`.
    auto* origin = webkit_permission_state_query_get_security_origin(query);
    const Text text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    if (!text) return false;
    const auto id = next_id_++;
    // A query is no GObject and has its own reference count, hence the second field in `Waiting`.
    // An entry fills one of the two, and `answer_permission` goes by whether `query` is set.
    waiting_[id].query.reset(webkit_permission_state_query_ref(query));
    PermissionRequest asked{.label = label,
                            .id = id,
                            .origin = text.get(),
                            .kinds = {text_of(webkit_permission_state_query_get_name(query))},
                            .query = true};
    loop_.announce([this, asked = std::move(asked)] { permission_requested.emit(asked); });
    return true;
}

// `allow` has three values: yes, no, and none for undecided. A query can pass on all three, a
// request only the first two.
void WebKitPagePermissions::answer_permission(uint64_t id, std::optional<bool> allow) {
    loop_.post([this, id, allow] {
        // Taken out before it is answered, so a second answer to the same id finds nothing and is
        // only logged. The node keeps the reference until the task ends.
        auto node = waiting_.extract(id);
        if (!node) return logger.info("[browser] 权限请求已失效: {}", id);
        auto& waiting = node.mapped();
        if (waiting.query) {
            // None becomes PROMPT, true GRANTED and false DENIED.
            const auto state = !allow   ? WEBKIT_PERMISSION_STATE_PROMPT
                               : *allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                        : WEBKIT_PERMISSION_STATE_DENIED;
            return webkit_permission_state_query_finish(waiting.query.get(), state);
        }
        // A request can't stay undecided: none denies it, just as false does.
        if (allow.value_or(false)) return webkit_permission_request_allow(waiting.request.get());
        webkit_permission_request_deny(waiting.request.get());
    });
}

void WebKitPagePermissions::give_notification_answers(WebKitWebContext* context, const std::string& env) {
    const auto found = notification_answers_.find(env);
    // Before the first `set_notification_answers` for this environment the engine is told nothing,
    // not even empty lists.
    if (found == notification_answers_.end()) return;
    const auto origins = [](const std::vector<std::string>& texts) {
        GList* list = nullptr;
        for (const auto& text : texts) {
            // Text that makes no origin is skipped. Prepending turns the order round, which
            // doesn't matter for a set of sites.
            if (auto* origin = webkit_security_origin_new_for_uri(text.c_str())) list = g_list_prepend(list, origin);
        }
        return list;
    };
    GList* allowed = origins(found->second.first);
    GList* denied = origins(found->second.second);
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    // The engine only reads the lists during the call, so the lists and their origins are still
    // ours to free.
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void WebKitPagePermissions::set_notification_answers(const std::string& env, std::vector<std::string> allowed,
                                                     std::vector<std::string> denied) {
    // `mutable` lets the task move the lists out of its captures; otherwise they would be constant
    // and be copied.
    loop_.post([this, env, allowed = std::move(allowed), denied = std::move(denied)]() mutable {
        // Replaces both lists as a whole and keeps them even when the profile isn't open, for
        // `watch` to hand over once it is.
        notification_answers_.insert_or_assign(env, std::pair(std::move(allowed), std::move(denied)));
        // The same condition as in `watch`: a profile without a data folder is not told.
        if (const auto* profile = views_.profile_of(env); profile && profile->data_folder)
            give_notification_answers(views_.context_of(env), env);
    });
}

}  // namespace tavik::platform
