// What the engine does around each page: permission requests, zoom by keyboard and wheel, our context-menu items,
// snapshots, the web inspector and tracking prevention.
#include <cairo.h>

#include <array>
#include <cmath>
#include <future>

#include "base/log.h"
#include "platform/linux/engine_menu.h"
#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_permissions"};
/// The steps that keyboard and wheel zoom through, as browsers offer them.
constexpr std::array<double, 17> zoom_steps = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// Both limits equal the ends of the list above. next_zoom stops at them and set_zoom clamps to
// them, so a step added beyond either end needs its limit moved too.
constexpr double smallest_zoom = 0.25;
constexpr double largest_zoom = 5.0;
constexpr std::string_view menu_action_prefix = "tavik-menu";
/// Marks a context whose page processes are told their sites' notification answers.
constexpr const char* notifications_heard = "tavik-notification-answers";

std::string text_of(const char* text) {
    return text ? text : "";
}

// Finds the nearest step beyond `current`, which needn't be a step itself: 1.05 goes up to 1.1 and
// down to 1.0. The margin of 0.001 keeps a level a hair off its step from sticking there:
// 1.0999999 going up passes over 1.1 and gives 1.25. Zero would count as down here, so zoom_page
// deals with it before calling.
double next_zoom(double current, int direction) {
    if (direction > 0) {
        for (const auto step : zoom_steps) {
            if (step > current + 0.001) return step;
        }
        return largest_zoom;
    }
    for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step) {
        if (*step < current - 0.001) return *step;
    }
    return smallest_zoom;
}

/// +1, -1 or 0 (back to 100 %) for Control with plus, minus or zero, as browsers take them; none for other keys.
std::optional<int> zoom_key(const GdkEventKey* key) {
    // Shift isn't looked at, since many layouts need it to type a plus. Control together with Alt
    // is left to the page.
    if ((key->state & GDK_CONTROL_MASK) == 0 || (key->state & GDK_MOD1_MASK) != 0) return std::nullopt;
    switch (key->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            return 1;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            return -1;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            return 0;
        default:
            return std::nullopt;
    }
}

/// "scheme://host[:port]" of the page's top document.
std::string origin_of_page(WebKitWebView* view) {
    const auto* uri = webkit_web_view_get_uri(view);
    if (!uri) return {};
    auto* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return {};
    // The text is a copy of its own, so the origin can be released before it is read. An opaque
    // origin has no text and comes out empty, and on_permission_request then doesn't ask.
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
        if (webkit_user_media_permission_is_for_display_device(media)) return {"display-capture"};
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

/// `chosen` hears which item the user took.
WebKitContextMenuItem* menu_item(const ContextMenuItem& item, const std::function<void(ContextMenuChoice)>& chosen) {
    // An item with children becomes a submenu, built by calling this again for each child. Its own
    // action and value then go unused, as only leaves get an action.
    if (!item.children.empty()) {
        auto* submenu = webkit_context_menu_new();
        for (const auto& child : item.children) webkit_context_menu_append(submenu, menu_item(child, chosen));
        return webkit_context_menu_item_new_with_submenu(item.text.c_str(), submenu);
    }
    auto* action = g_simple_action_new(fmt::format("{}-{}", menu_action_prefix, item.action).c_str(), nullptr);
    // The handler keeps copies of the item and of `chosen`: the user picks after on_context_menu
    // has returned, when its list of items is gone.
    connect_signal(action, "activate",
                   [chosen, item](GSimpleAction*, GVariant*) { chosen({.action = item.action, .value = item.value}); });
    auto* entry = webkit_context_menu_item_new_from_gaction(G_ACTION(action), item.text.c_str(), nullptr);
    g_object_unref(action);
    return entry;
}

}  // namespace

// Meant to run once for a page, since each call connects another set of handlers to its view. The
// handlers hold the label and not the Page, so that none is left with a dangling reference when
// the page goes.
void WebKitTabPages::watch_pagefeat(Page& page) {
    auto* view = page.view.get();
    const auto label = page.label;
    // Runs `work` only if the label still leads to the view that sent the signal. A page already
    // gone, or another one made under the same label, is left alone.
    const auto on = [this, label](WebKitWebView* view, auto work) {
        if (auto* page = find(label); page && page->view.get() == view) work(*page);
    };

    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), true);
    auto* context = webkit_web_view_get_context(view);
    // The setting belongs to the context's data manager, not to the view. A new page brings its
    // context to the value that set_tracking_prevention stored last.
    webkit_website_data_manager_set_itp_enabled(webkit_web_context_get_website_data_manager(context),
                                                tracking_prevention_);
    // A profile that keeps nothing keeps no answers either; for the others, before the context's first page process
    // starts, so that it knows its sites' answers from the start.
    const auto* profile = profiles_.contains(page.env) ? profiles_.at(page.env).get() : nullptr;
    // The mark sits on the context object, so a second page in the same context doesn't connect
    // the signal again, while a fresh context for the same env starts without it.
    if (profile && profile->profile().data_folder && !g_object_get_data(G_OBJECT(context), notifications_heard)) {
        g_object_set_data(G_OBJECT(context), notifications_heard, GINT_TO_POINTER(1));
        give_notification_answers(context, page.env);
        // The engine emits this when a page process is about to start. The answers are looked up
        // anew each time, so that process gets those stored by then, not those of the moment the
        // page was made.
        connect_signal(context, "initialize-notification-permissions",
                       [this, env = page.env](WebKitWebContext* context) { give_notification_answers(context, env); });
    }

    // True tells the engine that the answer comes later, through answer_permission. If the page
    // isn't found or on_permission_request declines, false leaves the request to the engine's
    // default.
    connect_signal(view, "permission-request",
                   [this, on](WebKitWebView* view, WebKitPermissionRequest* request) -> gboolean {
                       bool held = false;
                       on(view, [&](Page& page) { held = on_permission_request(page, request); });
                       return held;
                   });
    connect_signal(view, "query-permission-state",
                   [this, on](WebKitWebView* view, WebKitPermissionStateQuery* query) -> gboolean {
                       bool held = false;
                       on(view, [&](Page& page) { held = on_permission_query(page, query); });
                       return held;
                   });
    connect_signal(view, "context-menu",
                   [this, on](WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) {
                       on(view, [&](Page& page) { on_context_menu(page, menu, hit); });
                       // False lets the engine show the menu with our changes; true would suppress
                       // it.
                       return gboolean(false);
                   });

    // Zoom by keyboard (Control with plus, minus or zero) and by Control with the wheel, as browsers do.
    connect_signal(view, "key-press-event", [this, on](GtkWidget* widget, GdkEventKey* key) -> gboolean {
        const auto direction = zoom_key(key);
        if (!direction) return GDK_EVENT_PROPAGATE;
        on(WEBKIT_WEB_VIEW(widget), [&](Page& page) { zoom_page(page, *direction); });
        return GDK_EVENT_STOP;
    });
    connect_signal(view, "scroll-event", [this, on](GtkWidget* widget, GdkEventScroll* scroll) -> gboolean {
        if ((scroll->state & GDK_CONTROL_MASK) == 0) return GDK_EVENT_PROPAGATE;
        int direction = 0;
        if (scroll->direction == GDK_SCROLL_UP) direction = 1;
        if (scroll->direction == GDK_SCROLL_DOWN) direction = -1;
        // Smooth scrolling has no direction but a signed distance, negative for upwards. Only its
        // sign counts: -0.2 and -3.0 each zoom in by one step.
        if (scroll->direction == GDK_SCROLL_SMOOTH && scroll->delta_y != 0) direction = scroll->delta_y < 0 ? 1 : -1;
        if (direction == 0) return GDK_EVENT_STOP;
        on(WEBKIT_WEB_VIEW(widget), [&](Page& page) { zoom_page(page, direction); });
        return GDK_EVENT_STOP;
    });
}

// Starts from the level the view has now, so a factor given by set_zoom is the base for the next
// key press: at 0.9, up gives 1.0. Unlike set_zoom it announces the result, since the change comes
// from the user's input and not from the program.
void WebKitTabPages::zoom_page(const Page& page, int direction) {
    auto* view = page.view.get();
    const double factor =
        direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(view), direction > 0 ? 1 : -1);
    webkit_web_view_set_zoom_level(view, factor);
    PageZoom zoom{page.label, text_of(webkit_web_view_get_uri(view)), factor};
    loop_.announce([this, zoom = std::move(zoom)] { zoom_changed.emit(zoom); });
}

void WebKitTabPages::watch_zoom_keys_of(const std::string& window_label) {
    auto* window = windows_.find(window_label);
    // The set keeps each window to one pair of handlers, however often this is called for it.
    if (!window || !zoom_watched_windows_.insert(window->window()).second) return;
    auto* toplevel = window->window();
    const std::weak_ptr owner(zoom_keys_owner_);
    // A destroyed window has to leave the set: a later one may be allocated at the same address
    // and would pass for watched, leaving its zoom keys dead while our bars have the focus.
    connect_signal(toplevel, "destroy", [owner](GtkWidget* gone) {
        if (const auto pages = owner.lock()) (*pages)->zoom_watched_windows_.erase(GTK_WINDOW(gone));
    });
    // The window hears a key before the widget that has the focus: while our own bars have it, the zoom keys zoom
    // the page shown, as they do when the page has the focus, whose own handler takes them then.
    connect_signal(toplevel, "key-press-event", [owner, window_label](GtkWidget* widget, GdkEventKey* key) -> gboolean {
        const auto direction = zoom_key(key);
        const auto pages = owner.lock();
        if (!direction || !pages) return GDK_EVENT_PROPAGATE;
        return (*pages)->zoom_shown_page(window_label, GTK_WINDOW(widget), *direction);
    });
}

// Takes the visible page of this window that isn't a popup. If there is none, or the page has the
// focus itself, the key travels on.
gboolean WebKitTabPages::zoom_shown_page(const std::string& window_label, GtkWindow* window, int direction) {
    auto* focus = gtk_window_get_focus(window);
    const auto shown = std::ranges::find_if(pages_, [&](const auto& entry) {
        const auto& page = entry.second;
        return !page.popup && page.window == window_label && gtk_widget_get_visible(GTK_WIDGET(page.view.get()));
    });
    if (shown == pages_.end() || focus == GTK_WIDGET(shown->second.view.get())) return GDK_EVENT_PROPAGATE;
    zoom_page(shown->second, direction);
    return GDK_EVENT_STOP;
}

bool WebKitTabPages::on_permission_request(const Page& page, WebKitPermissionRequest* request) {
    auto kinds = permission_kinds(request);
    const auto origin = origin_of_page(page.view.get());
    if (kinds.empty() || origin.empty()) return false;
    // Requests and state queries draw from the same counter, so answer_permission needs only the
    // id to find either.
    const auto id = next_permission_id_++;
    waiting_permissions_[id].request = retain(request);
    PermissionRequest asked{.label = page.label, .id = id, .origin = origin, .kinds = std::move(kinds)};
    loop_.announce([this, asked = std::move(asked)] { permission_requested.emit(asked); });
    return true;
}

bool WebKitTabPages::on_permission_query(const Page& page, WebKitPermissionStateQuery* query) {
    // This origin belongs to the query and isn't released here, unlike the one origin_of_page
    // creates.
    auto* origin = webkit_permission_state_query_get_security_origin(query);
    const Text text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    if (!text) return false;
    const auto id = next_permission_id_++;
    waiting_permissions_[id].query.reset(webkit_permission_state_query_ref(query));
    PermissionRequest asked{.label = page.label,
                            .id = id,
                            .origin = text.get(),
                            .kinds = {text_of(webkit_permission_state_query_get_name(query))},
                            .query = true};
    loop_.announce([this, asked = std::move(asked)] { permission_requested.emit(asked); });
    return true;
}

// A query can be told three answers: no value gives prompt, true granted, false denied. A request
// knows only two, so no value denies it just as false does.
void WebKitTabPages::answer_permission(uint64_t id, std::optional<bool> allow) {
    loop_.post([this, id, allow] {
        // Taking the entry out makes an id good for one answer: a second one finds nothing and is
        // only logged. The node keeps the request or query alive until the lambda ends.
        auto node = waiting_permissions_.extract(id);
        if (!node) return logger.info("[browser] 权限请求已失效: {}", id);
        auto& waiting = node.mapped();
        if (waiting.query) {
            const auto state = !allow   ? WEBKIT_PERMISSION_STATE_PROMPT
                               : *allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                        : WEBKIT_PERMISSION_STATE_DENIED;
            return webkit_permission_state_query_finish(waiting.query.get(), state);
        }
        if (allow.value_or(false)) return webkit_permission_request_allow(waiting.request.get());
        webkit_permission_request_deny(waiting.request.get());
    });
}

void WebKitTabPages::on_context_menu(const Page& page, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // Runs before our items go in, so it meets only the engine's, and before the returns below, so
    // it also happens when we add nothing.
    speak_engine_items(menu);
    if (!context_menu_items) return;
    ContextMenuRequest request{.label = page.label};
    if (webkit_hit_test_result_context_is_link(hit))
        request.link_url = text_of(webkit_hit_test_result_get_link_uri(hit));
    if (webkit_hit_test_result_context_is_image(hit))
        request.image_url = text_of(webkit_hit_test_result_get_image_uri(hit));
    request.editable = webkit_hit_test_result_context_is_editable(hit) != 0;
    // The selection comes as user data attached to the menu. Its type is checked first, because
    // g_variant_get_string accepts only string types.
    if (auto* sent = webkit_context_menu_get_user_data(menu); sent && g_variant_is_of_type(sent, G_VARIANT_TYPE_STRING))
        request.selection = g_variant_get_string(sent, nullptr);
    const auto items = context_menu_items(request);
    if (items.empty()) return;

    const auto chosen = [this, label = page.label](ContextMenuChoice choice) {
        choice.label = label;
        loop_.announce([this, choice = std::move(choice)] { context_menu_chosen.emit(choice); });
    };
    // Ours go on top in their own order: two items take positions 0 and 1, the separator 2, and
    // the engine's first item moves to 3.
    guint position = 0;
    for (const auto& item : items) webkit_context_menu_insert(menu, menu_item(item, chosen), gint(position++));
    // When the engine's menu had no items, the count equals `position`, and no separator is left
    // at the end.
    if (webkit_context_menu_get_n_items(menu) > position)
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), gint(position));
}

void WebKitTabPages::set_zoom(const std::string& label, double factor) {
    // Not a number would pass through std::clamp unchanged, so it is caught first; infinity too
    // becomes 1.0 rather than the largest factor. Otherwise 9.0 becomes 5.0 and 0.1 becomes 0.25,
    // while 1.07 stays, though it is no step.
    const double clamped = std::isfinite(factor) ? std::clamp(factor, smallest_zoom, largest_zoom) : 1.0;
    with_view(label, [clamped](WebKitWebView* view) {
        if (std::abs(webkit_web_view_get_zoom_level(view) - clamped) > 0.0001)
            webkit_web_view_set_zoom_level(view, clamped);
    });
}

Result<std::string> WebKitTabPages::snapshot_png(const std::string& label, Duration timeout) {
    // On the main loop's own thread the wait below would hold up the very work it waits for.
    if (loop_.is_current()) return custom_error("截图不能在界面线程上等待");
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto result = promise->get_future();
    loop_.post([this, label, promise] {
        auto* page = find(label);
        if (!page) return promise->set_value(custom_error("没有网页 {}", label));
        const WhenReady ready([promise](GObject* source, GAsyncResult* done) {
            ErrorSlot error;
            auto* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), done, error.out());
            if (!surface) return promise->set_value(custom_error("截图失败: {}", error.message()));
            std::string png;
            const auto write = [](void* into, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            };
            const auto status = cairo_surface_write_to_png_stream(surface, write, &png);
            // The surface is ours and is released before the status is looked at, so a failed
            // encoding doesn't leak it.
            cairo_surface_destroy(surface);
            if (status != CAIRO_STATUS_SUCCESS) return promise->set_value(custom_error("截图编码失败"));
            promise->set_value(std::move(png));
        });
        webkit_web_view_get_snapshot(page->view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, ready.callback, ready.data);
    });
    // The engine answers late or never for a page it doesn't draw; the promise outlives the wait.
    if (result.wait_for(timeout) != std::future_status::ready) return custom_error("截图超时");
    return result.get();
}

void WebKitTabPages::show_developer_tools(const std::string& label) {
    with_view(label, [](WebKitWebView* view) { webkit_web_inspector_show(webkit_web_view_get_inspector(view)); });
}

void WebKitTabPages::give_notification_answers(WebKitWebContext* context, const std::string& env) {
    const auto found = notification_answers_.find(env);
    if (found == notification_answers_.end()) return;
    const auto origins = [](const std::vector<std::string>& texts) {
        GList* list = nullptr;
        for (const auto& text : texts) {
            if (auto* origin = webkit_security_origin_new_for_uri(text.c_str())) list = g_list_prepend(list, origin);
        }
        return list;
    };
    GList* allowed = origins(found->second.first);
    GList* denied = origins(found->second.second);
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void WebKitTabPages::set_notification_answers(const std::string& env, std::vector<std::string> allowed,
                                              std::vector<std::string> denied) {
    loop_.post([this, env, allowed = std::move(allowed), denied = std::move(denied)]() mutable {
        // Stored even when the env has no open profile: watch_pagefeat hands them over once a page
        // is made in it. The new lists replace the old pair whole.
        notification_answers_.insert_or_assign(env, std::pair(std::move(allowed), std::move(denied)));
        if (auto found = profiles_.find(env); found != profiles_.end() && found->second->profile().data_folder)
            give_notification_answers(found->second->context(), env);
    });
}

void WebKitTabPages::set_tracking_prevention(bool on) {
    loop_.post([this, on] {
        // Kept for contexts that come later, which get it in watch_pagefeat; the loop below
        // reaches those already open.
        tracking_prevention_ = on;
        for (const auto& [env, profile] : profiles_) {
            webkit_website_data_manager_set_itp_enabled(webkit_web_context_get_website_data_manager(profile->context()),
                                                        on);
        }
    });
}

}  // namespace tavik::platform
