#include "platform/linux/webkit_tab_pages.h"
#include "platform/linux/glib_handles.h"

#include <algorithm>
#include <array>
#include <future>

#include "base/log.h"
#include "base/masking.h"
#include "base/process.h"
#include "base/text.h"
#include "platform/linux/input_order.h"
#include "platform/linux/page_channel.h"
#include "platform/linux/webkit_page_dialogs.h"
#include "platform/linux/x11.h"

namespace tavik::platform {

namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser"};
constexpr std::string_view page_message_name = page_channel::page_message;
constexpr std::string_view program_message_name = page_channel::program_message;
constexpr std::string_view page_process_name = page_channel::page_process;
/// What of a dropped message the log shows.
constexpr size_t dropped_quote_chars = 80;

/// A string argument whose bytes stay in a buffer that is wiped once the engine lets go of it.
GVariant* wiped_string(std::shared_ptr<const Secret> text) {
    auto* held = new std::shared_ptr<const Secret>(std::move(text));
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, (*held)->expose().c_str(), (*held)->size() + 1, false,
        [](void* data) { delete static_cast<std::shared_ptr<const Secret>*>(data); }, held);
}

std::string pid_namespace_of(const std::string& process) {
    std::error_code error;
    return fs::read_symlink(fmt::format("/proc/{}/ns/pid", process), error).string();
}

/// The engine's page process that runs in that pid namespace.
std::optional<int> page_process_in(const std::string& name_space) {
    for (const auto pid : running_process_ids()) {
        if (pid_namespace_of(std::to_string(pid)) != name_space) continue;
        // The kernel keeps 15 characters of the name.
        if (process_name(pid).value_or("").starts_with("WebKitWebProces")) return static_cast<int>(pid);
    }
    return std::nullopt;
}

/// What a page may load in its frames. The engine keeps pages from local files and from documents of their own making
/// at the top, but takes an address of a scheme that it doesn't know, ours among them, as a load that fails, and that
/// replaces the page with an empty one.
bool is_web_address(std::string_view url) {
    constexpr std::array<std::string_view, 5> web_schemes{"http:", "https:", "about:", "blob:", "data:"};
    return std::ranges::any_of(web_schemes, [&](std::string_view scheme) {
        return url.size() >= scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
    });
}

gboolean refuse_other_schemes(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (target && is_web_address(target)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

/// The engine's own failures to reach a site; others (a load that became a download) are not.
Unreachable unreachable_of(const GError* error) {
    if (!error) return Unreachable::No;
    if (error->domain == G_RESOLVER_ERROR) return Unreachable::NoSuchHost;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return Unreachable::Refused;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return Unreachable::NoSuchHost;
            case G_IO_ERROR_TIMED_OUT:
                return Unreachable::TimedOut;
            default:
                return Unreachable::Failed;
        }
    }
    const bool network = error->domain == WEBKIT_NETWORK_ERROR &&
                         (error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT);
    return network ? Unreachable::Failed : Unreachable::No;
}

/// What was wrong with a site's certificate, in the person's words.
std::string certificate_problems(GTlsCertificateFlags errors) {
    constexpr std::array<std::pair<GTlsCertificateFlags, std::string_view>, 7> problems{{
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "证书不是受信任的机构签发的（比如自签名证书）"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "证书不属于这个网站"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "证书还没到生效时间"},
        {G_TLS_CERTIFICATE_EXPIRED, "证书已过期"},
        {G_TLS_CERTIFICATE_REVOKED, "证书已被吊销"},
        {G_TLS_CERTIFICATE_INSECURE, "证书用的算法不安全"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "证书验证出错"},
    }};
    std::vector<std::string_view> found;
    for (const auto& [flag, text] : problems) {
        if ((errors & flag) != 0) found.push_back(text);
    }
    return found.empty() ? std::string("证书没有通过验证") : fmt::format("{}", fmt::join(found, "；"));
}

std::string termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "网页进程崩溃了";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "网页进程用尽了内存";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "网页进程被结束了";
    }
    return "网页进程结束了";
}

Owned<WebKitUserScript, webkit_user_script_unref> start_script(const std::string& source) {
    return Owned<WebKitUserScript, webkit_user_script_unref>(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

GdkRectangle to_area(const PageRect& rect) {
    return {static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
            static_cast<int>(std::lround(std::max(rect.w, 0.0))), static_cast<int>(std::lround(std::max(rect.h, 0.0)))};
}

std::string host_of(const char* address) {
    if (!address) return {};
    const Owned<GUri, g_uri_unref> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
    return uri ? text_of(g_uri_get_host(uri.get())) : std::string();
}

/// The marks that embed, override or isolate a run of text in another direction, or stand for one.
bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::string without_bidi_controls(std::string_view text) {
    std::string kept;
    for (char32_t c : to_code_points(text)) {
        if (!is_bidi_control(c)) append_utf8(kept, c);
    }
    return kept;
}

/// In a run of its own direction, between a first-strong isolate and its end.
std::string isolated(std::string_view text) {
    return fmt::format("\u2068{}\u2069", text);
}

/// A page's title can be as long as it likes, and the window's title is cut at its end, where the host stands.
constexpr size_t popup_title_chars = 60;

/// A popup's window always names the site that it shows, as the page's own title could pass for anything, ours
/// included; a page of no host of its own (an empty one that its opener writes) is its opener's.
void show_title(const auto& popup) {
    const auto title = std::string(first_chars(
        trim(without_bidi_controls(text_of(webkit_web_view_get_title(popup.view.get())))), popup_title_chars));
    auto host = without_bidi_controls(host_of(webkit_web_view_get_uri(popup.view.get())));
    if (host.empty()) host = popup.opener_host;
    // The page's title is set apart, so that no text of its own turns the site's name around or runs into it.
    const auto shown = host.empty()                     ? (title.empty() ? popup.label : isolated(title))
                       : title.empty() || title == host ? host
                                                        : fmt::format("{} — {}", isolated(title), host);
    gtk_window_set_title(GTK_WINDOW(popup.popup_window), shown.c_str());
}

/// A link's: the person's, not a script's `window.open`.
bool opened_by_link(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

bool sent_by_form(WebKitNavigationAction* action) {
    const auto type = webkit_navigation_action_get_navigation_type(action);
    return type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

constexpr guint middle_button = 2;

/// As a browser opens a link behind the current tab: the middle button, or Ctrl without Shift.
bool opens_behind(WebKitNavigationAction* action) {
    const auto modifiers = webkit_navigation_action_get_modifiers(action);
    const bool ctrl = (modifiers & GDK_CONTROL_MASK) != 0 && (modifiers & GDK_SHIFT_MASK) == 0;
    return webkit_navigation_action_get_mouse_button(action) == middle_button || ctrl;
}

/// A link that the person opens elsewhere than in its page: behind it, or with Shift (Ctrl or not) in a new window.
bool opens_elsewhere(WebKitNavigationAction* action) {
    const auto modifiers = webkit_navigation_action_get_modifiers(action);
    return opens_behind(action) || (modifiers & GDK_SHIFT_MASK) != 0;
}

/// Whether the request comes of a gesture that has opened nothing yet.
bool gesture_of(bool gesture_unspent, WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) != 0 && gesture_unspent;
}

/// Where the page named no size, the engine hands the size of the opener's whole window.
std::optional<Size> asked_size(const GdkRectangle& asked, GtkWidget* opener) {
    if (asked.width <= 0 || asked.height <= 0) return std::nullopt;
    if (opener) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(opener)), &width, &height);
        if (asked.width == width && asked.height == height) return std::nullopt;
    }
    return Size{asked.width, asked.height};
}

/// Not the program's own: a popup is the site's window, not ours.
Object<GdkPixbuf> neutral_icon() {
    constexpr int side = 32;
    constexpr guint32 grey = 0x9e9e9eff;
    Object<GdkPixbuf> icon(gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, side, side));
    gdk_pixbuf_fill(icon.get(), grey);
    return icon;
}

/// Within the work area of the opener's screen, whatever the page asked.
GdkRectangle on_screen(GdkRectangle wanted, GtkWidget* opener) {
    auto* display = gdk_display_get_default();
    auto* window = opener ? gtk_widget_get_window(opener) : nullptr;
    auto* monitor =
        window ? gdk_display_get_monitor_at_window(display, window) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return wanted;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    wanted.width = std::min(wanted.width, area.width);
    wanted.height = std::min(wanted.height, area.height);
    wanted.x = std::clamp(wanted.x, area.x, area.x + area.width - wanted.width);
    wanted.y = std::clamp(wanted.y, area.y, area.y + area.height - wanted.height);
    return wanted;
}

}  // namespace

WebKitTabPages::WebKitTabPages(MainLoop& loop, WebKitWindows& windows)
    : loop_(loop),
      windows_(windows),
      downloads_(loop, *this),
      passwords_(loop, *this),
      permissions_(loop, *this),
      zoom_(loop, windows, *this),
      context_menu_(loop, *this),
      tools_(loop, *this),
      extensions_(loop, *this) {}

WebKitTabPages::~WebKitTabPages() {
    while (!pages_.empty()) destroy(pages_.extract(pages_.begin()));
}

Status WebKitTabPages::open_profile(const WebProfile& profile) {
    return loop_.call([&]() -> Status {
        if (const auto found = profiles_.find(profile.env); found != profiles_.end()) {
            if (found->second->profile() == profile) return {};
            return custom_error("浏览环境 {} 的网页还开着", profile.env);
        }
        profiles_[profile.env] = TRY(TabContext::open(profile));
        downloads_.watch(profile.env, profiles_[profile.env]->context());
        return {};
    });
}

bool WebKitTabPages::has_profile(const std::string& env) {
    return loop_.call([&] { return profiles_.contains(env); });
}

void WebKitTabPages::close_profile(const std::string& env) {
    loop_.call([&] { profiles_.erase(env); });
}

Status WebKitTabPages::create_page(const TabPageOptions& options) {
    return loop_.call([&]() -> Status {
        auto* window = windows_.find(options.window);
        if (!window) return custom_error("没有窗口 {}", options.window);
        if (!profiles_.contains(options.env)) return custom_error("浏览环境 {} 没有打开", options.env);
        auto* made = find(options.label);
        if (options.sent_form && (!made || !made->awaiting_tab || made->env != options.env))
            return custom_error("网页 {} 的表单已经不在了", options.label);
        if (made && !options.sent_form) return custom_error("网页 {} 已经有了", options.label);

        auto& page = made ? *made : make_page(options.label, options.env, options.start_scripts, nullptr);
        page.awaiting_tab = false;
        page.window = options.window;
        webkit_web_view_set_is_muted(page.view.get(), options.muted);
        window->add_child_view(GTK_WIDGET(page.view.get()));
        zoom_.watch_window(options.window);
        // The form's request goes now, once, with its body, into the tab.
        if (auto held = std::move(page.held)) webkit_policy_decision_use(held.get());
        if (!options.url.empty() && !options.sent_form) webkit_web_view_load_uri(page.view.get(), options.url.c_str());
        return {};
    });
}

WebKitTabPages::Page& WebKitTabPages::make_page(const std::string& label, const std::string& env,
                                                std::vector<std::string> start_scripts, WebKitWebView* related) {
    const auto& context = *profiles_.at(env);
    const auto settings = context.settings();
    Object<WebKitUserContentManager> content;
    GObject* object = nullptr;
    if (related) {
        // The engine gives a popup its opener's content manager, with the opener's start scripts, whatever it is
        // handed: which page a message comes from is told by the page extension instead.
        object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings.get(), nullptr));
        content = retain(webkit_web_view_get_user_content_manager(related));
    } else {
        content.reset(webkit_user_content_manager_new());
        for (const auto& source : start_scripts) {
            webkit_user_content_manager_add_script(content.get(), start_script(source).get());
        }
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.context(), "user-content-manager",
                                       content.get(), "settings", settings.get(), nullptr));
    }

    auto& page = pages_[label];
    page.label = label;
    page.env = env;
    page.view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(object)));
    // Before any other handler of its input, so that each of them hears the input in order too.
    keep_input_in_order(page.view.get());
    page.content = std::move(content);
    page.start_scripts = std::move(start_scripts);
    watch(page);
    return page;
}

void WebKitTabPages::watch(Page& page) {
    auto* view = page.view.get();
    const auto label = page.label;
    // Handlers find their page again by its label: a signal that comes while a page is being destroyed finds none.
    const auto on = [this, label](WebKitWebView* view, auto work) {
        if (auto* page = find(label); page && page->view.get() == view) work(*page);
    };

    connect_signal(view, "load-changed", [this, on](WebKitWebView* view, WebKitLoadEvent event) {
        on(view, [&](Page& page) {
            switch (event) {
                case WEBKIT_LOAD_STARTED:
                    page.load_failed = page.listener_failed = false;
                    return report(page, PageEventKind::LoadStarted);
                case WEBKIT_LOAD_COMMITTED:
                    return report(page, PageEventKind::LoadCommitted);
                case WEBKIT_LOAD_FINISHED:
                    show_view_of(page);
                    if (std::exchange(page.load_failed, false)) return;
                    report(page, PageEventKind::LoadFinished);
                    return find_icon(page);
                case WEBKIT_LOAD_REDIRECTED:
                    return report(page, PageEventKind::StateChanged);
            }
        });
    });
    connect_signal(
        view, "load-failed",
        [this, on](WebKitWebView* view, WebKitLoadEvent, char* failing, GError* error) -> gboolean {
            bool ours = false;
            on(view, [&](Page& page) {
                page.load_failed = true;
                const auto unreachable =
                    std::exchange(page.listener_failed, false) ? Unreachable::ListenerFailed : unreachable_of(error);
                // Another load took its place: that one reports for itself.
                if (unreachable == Unreachable::No &&
                    g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
                    return;
                report(page, PageEventKind::LoadFailed, error ? error->message : "", text_of(failing), unreachable);
                // The browser shows a site that can't be reached on a page of its own.
                ours = unreachable != Unreachable::No;
            });
            return ours;
        });
    for (const char* property : {"notify::title", "notify::uri", "notify::estimated-load-progress"}) {
        connect_signal(view, property, [this, on](WebKitWebView* view, GParamSpec*) {
            on(view, [&](Page& page) {
                if (page.popup_window) show_title(page);
                report(page, PageEventKind::StateChanged);
            });
        });
    }
    connect_signal(webkit_web_view_get_back_forward_list(view), "changed",
                   [this, on, view](WebKitBackForwardList*, WebKitBackForwardListItem*, void*) {
                       on(view, [&](Page& page) { report(page, PageEventKind::StateChanged); });
                   });
    // Handled, the engine shows no page of its own for it, which would offer no way on and in its own words: the
    // browser shows its own, and the load counts as no visit.
    connect_signal(view, "load-failed-with-tls-errors",
                   [this, on](WebKitWebView* view, char* failing, GTlsCertificate*, GTlsCertificateFlags errors) {
                       on(view, [&](Page& page) {
                           page.load_failed = true;
                           report(page, PageEventKind::LoadFailed, certificate_problems(errors), text_of(failing),
                                  Unreachable::Certificate);
                       });
                       return gboolean(true);
                   });
    connect_signal(view, "web-process-terminated",
                   [this, on](WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
                       on(view, [&](Page& page) { report(page, PageEventKind::Crashed, termination_reason(reason)); });
                   });
    connect_signal(view, "notify::is-web-process-responsive", [this, on](WebKitWebView* view, GParamSpec*) {
        on(view, [&](Page& page) {
            const bool responsive = webkit_web_view_get_is_web_process_responsive(view);
            report(page, responsive ? PageEventKind::Responsive : PageEventKind::Unresponsive);
        });
    });
    connect_signal(view, "close", [this, on](WebKitWebView* view) {
        on(view, [&](Page& page) { report(page, PageEventKind::CloseRequested); });
    });
    // The engine makes the window fullscreen itself; the browser lays the page over all of it.
    connect_signal(view, "enter-fullscreen", [this, on](WebKitWebView* view) -> gboolean {
        on(view, [&](Page& page) { report(page, PageEventKind::FullscreenEntered); });
        return false;
    });
    connect_signal(view, "leave-fullscreen", [this, on](WebKitWebView* view) -> gboolean {
        on(view, [&](Page& page) { report(page, PageEventKind::FullscreenLeft); });
        return false;
    });
    connect_signal(view, "notify::is-playing-audio", [this, on](WebKitWebView* view, GParamSpec*) {
        on(view, [&](Page& page) { report(page, PageEventKind::AudioChanged); });
    });
    // The toolkit tells a view that gains or loses the focus inside its window by this alone. A view that is hidden
    // loses it too, but then the program took it away, and gives it back when the view shows again.
    connect_signal(view, "notify::has-focus", [this, on](WebKitWebView* view, GParamSpec*) {
        auto* widget = GTK_WIDGET(view);
        if (gtk_widget_has_focus(widget)) {
            on(view, [&](Page& page) { report(page, PageEventKind::Focused); });
        } else if (gtk_widget_get_visible(widget) && gtk_widget_get_mapped(widget)) {
            on(view, [&](Page& page) { report(page, PageEventKind::FocusLost); });
        }
    });
    // A person's press is the one gesture that lets the page open one window (see `on_new_window`).
    const auto gesture = [this, label] {
        if (auto* page = find(label)) page->gesture_unspent = true;
    };
    connect_signal(view, "button-press-event", [gesture](GtkWidget*, GdkEventButton* press) -> gboolean {
        if (press->type == GDK_BUTTON_PRESS) gesture();
        return GDK_EVENT_PROPAGATE;
    });
    // The browser's own keys are taken before the page sees them; any other is the page's, and a gesture.
    connect_signal(view, "key-press-event", [this, label, gesture](GtkWidget*, GdkEventKey* key) -> gboolean {
        if (!handle_key) {
            gesture();
            return GDK_EVENT_PROPAGATE;
        }
        guint plain = 0;
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                            key->hardware_keycode, GdkModifierType(0), key->group, &plain, nullptr,
                                            nullptr, nullptr);
        const char* name = gdk_keyval_name(gdk_keyval_to_lower(plain ? plain : key->keyval));
        if (!name) {
            gesture();
            return GDK_EVENT_PROPAGATE;
        }
        const PageKeyPress press{.label = label,
                                 .key = std::string(plain == GDK_KEY_ISO_Left_Tab ? "Tab" : name),
                                 .control = (key->state & GDK_CONTROL_MASK) != 0,
                                 .shift = (key->state & GDK_SHIFT_MASK) != 0,
                                 .alt = (key->state & GDK_MOD1_MASK) != 0};
        if (handle_key(press)) return GDK_EVENT_STOP;
        gesture();
        return GDK_EVENT_PROPAGATE;
    });
    g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_other_schemes), nullptr);
    connect_signal(
        view, "decide-policy",
        [this, on](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                return false;
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            bool goes_on = true;
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                on(view, [&](Page& page) { goes_on = on_new_window_asked(page, action); });
            } else if (opened_by_link(action) && opens_elsewhere(action)) {
                // The page stays: the link opens beside it, as the person asked, or not at all.
                on(view, [&](Page& page) { open_elsewhere(page, action); });
                goes_on = false;
            }
            if (goes_on) return false;
            webkit_policy_decision_ignore(decision);
            return true;
        });
    connect_signal(view, "create", [this, on](WebKitWebView* view, WebKitNavigationAction* action) -> GtkWidget* {
        WebKitWebView* popup = nullptr;
        on(view, [&](Page& opener) { popup = on_new_window(opener, action); });
        return GTK_WIDGET(popup);
    });

    passwords_.watch(page.label, page.content.get(), page.view.get());
    connect_signal(
        view, "user-message-received", [this, on, label](WebKitWebView* view, WebKitUserMessage* sent) -> gboolean {
            const std::string_view name = webkit_user_message_get_name(sent);
            auto* parameters = webkit_user_message_get_parameters(sent);
            if (name == page_process_name && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(si)"))) {
                const char* name_space = nullptr;
                int pid = 0;
                g_variant_get(parameters, "(&si)", &name_space, &pid);
                on(view, [&](Page& page) { page.process = {name_space, pid}; });
                return true;
            }
            // Each world's channel has its own name, which the page process gives by the world that posted.
            const bool from_page = name == page_message_name;
            if (!from_page && name != program_message_name) return false;
            if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return true;
            gsize length = 0;
            const char* json = g_variant_get_string(parameters, &length);
            if (!heard_within_limit(label, page_message_channel, length, std::string_view(json, length))) return true;
            PageMessage message{label, parse_json(std::string_view(json, length)).value_or(Json())};
            loop_.announce([this, from_page, message = std::move(message)] {
                (from_page ? page_message : program_message).emit(message);
            });
            return true;
        });
    watch_responses(page);
    watch_features(page);
}

Json json_of(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return Json();
    const Text text(jsc_value_to_json(value, 0));
    return text ? parse_json(text.get()).value_or(Json()) : Json();
}

const char* world_name(ScriptWorld world) {
    switch (world) {
        case ScriptWorld::Page:
            return nullptr;
        case ScriptWorld::Program:
            return page_channel::program_world;
        case ScriptWorld::Capture:
            return page_channel::capture_world;
    }
    return nullptr;
}

bool heard_within_limit(const std::string& label, std::string_view channel, size_t bytes,
                        std::optional<std::string_view> shown) {
    if (page_channel::within_limit(bytes)) return true;
    // Only the start is quoted: masking the whole would cost what the limit saves.
    const auto start = shown ? SecretsQuoter().quote(shown->substr(0, dropped_quote_chars * 4), dropped_quote_chars)
                             : std::string("…");
    logger.warn("[browser] 网页 {} 经 {} 发来 {} 字节，超过 {} 字节的上限，丢掉了: {}", label, channel, bytes,
                page_channel::message_limit, start);
    return false;
}

void WebKitTabPages::report(const Page& page, PageEventKind kind, std::string detail, std::string url,
                            Unreachable unreachable) {
    auto* view = page.view.get();
    PageEvent event{.label = page.label,
                    .kind = kind,
                    .url = url.empty() ? text_of(webkit_web_view_get_uri(view)) : std::move(url),
                    .title = text_of(webkit_web_view_get_title(view)),
                    .can_go_back = webkit_web_view_can_go_back(view) != 0,
                    .can_go_forward = webkit_web_view_can_go_forward(view) != 0,
                    .audible = webkit_web_view_is_playing_audio(view) != 0,
                    .progress = webkit_web_view_get_estimated_load_progress(view),
                    .detail = std::move(detail),
                    .unreachable = unreachable};
    loop_.announce([this, event = std::move(event)] { page_event.emit(event); });
}

namespace {

NewWindowRequest request_of(const std::string& opener, WebKitWebView* view, WebKitNavigationAction* action,
                            bool gesture) {
    const bool link = opened_by_link(action);
    const bool form = !link && sent_by_form(action);
    return {.opener = opener,
            .url = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))),
            .opener_url = text_of(webkit_web_view_get_uri(view)),
            .user_gesture = gesture,
            .link = link,
            .background = link && opens_behind(action),
            .form = form,
            // A link and a form name no size; only a script's `window.open` may ask for one, which reaches the new
            // view only after this answer.
            .size_known = link || form};
}

}  // namespace

NewWindowDecision WebKitTabPages::ask_browser(Page& opener, const NewWindowRequest& request) {
    auto decision = decide_new_window ? decide_new_window(request) : NewWindowDecision{};
    // An address that is refused spends nothing: the gesture is left for what the page asks next.
    if (request.user_gesture && decision.kind != NewWindowDecision::Kind::Refuse) opener.gesture_unspent = false;
    return decision;
}

bool WebKitTabPages::on_new_window_asked(Page& opener, WebKitNavigationAction* action) {
    // A script's `window.open` is not asked about: its view comes at once, while the gesture is the page's.
    if (!opened_by_link(action) && !sent_by_form(action)) return true;
    // The engine asks about a link or a form in the order the page made them, but makes its view only once it has
    // its answer, which can come after the next gesture: the gesture that the request belongs to is judged here.
    const auto request =
        request_of(opener.label, opener.view.get(), action, gesture_of(opener.gesture_unspent, action));
    const auto decision = ask_browser(opener, request);
    // A link opens as a tab at once, and needs no view.
    if (request.link || decision.kind == NewWindowDecision::Kind::Refuse) return false;
    opener.forms_sent.push_back(request.user_gesture);
    return true;
}

WebKitWebView* WebKitTabPages::on_new_window(Page& opener, WebKitNavigationAction* action) {
    // The engine counts every window that a script opens while it handles a click as the click's; a click lets a page
    // open one window, whichever of its frames asks.
    auto request = request_of(opener.label, opener.view.get(), action, gesture_of(opener.gesture_unspent, action));
    NewWindowDecision decision;
    if (request.form && !opener.forms_sent.empty()) {
        // Decided and spent when the engine asked about it: the browser now opens its tab.
        request.user_gesture = opener.forms_sent.front();
        opener.forms_sent.pop_front();
        request.view_made = true;
        if (decide_new_window) decision = decide_new_window(request);
    } else {
        request.view_made = request.form;
        decision = ask_browser(opener, request);
    }
    if (request.link) return nullptr;
    if (request.form) {
        const bool tab = decision.kind == NewWindowDecision::Kind::Tab && !decision.label.empty();
        return tab ? make_form_page(opener, decision.label) : nullptr;
    }
    if (decision.kind != NewWindowDecision::Kind::Popup || decision.label.empty()) return nullptr;
    if (pages_.contains(decision.label) || !profiles_.contains(opener.env)) return nullptr;

    const auto opener_label = opener.label;
    const auto opener_host = host_of(webkit_web_view_get_uri(opener.view.get()));
    auto& popup = make_page(decision.label, opener.env, opener.start_scripts, opener.view.get());
    popup.window = decision.label;
    popup.popup = true;
    popup.opener_host = opener_host;
    request.popup = decision.label;
    popup.unsettled = std::move(request);
    connect_signal(popup.view.get(), "ready-to-show", [this, label = popup.label, opener_label](WebKitWebView* view) {
        auto* popup = find(label);
        if (!popup || popup->view.get() != view) return;
        settle_popup(*popup, opener_label);
    });
    hold_first_navigation(popup);
    // The engine takes a reference of its own; ours ends with the page.
    return WEBKIT_WEB_VIEW(g_object_ref(popup.view.get()));
}

WebKitWebView* WebKitTabPages::make_form_page(Page& opener, const std::string& label) {
    if (pages_.contains(label) || !profiles_.contains(opener.env)) return nullptr;
    auto& page = make_page(label, opener.env, opener.start_scripts, opener.view.get());
    page.awaiting_tab = true;
    hold_first_navigation(page);
    return WEBKIT_WEB_VIEW(g_object_ref(page.view.get()));
}

void WebKitTabPages::hold_first_navigation(Page& page) {
    connect_signal(page.view.get(), "decide-policy",
                   [this, label = page.label](WebKitWebView* view, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type) -> gboolean {
                       auto* page = find(label);
                       if (!page || page->view.get() != view || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                           return false;
                       if (page->refused) {
                           webkit_policy_decision_ignore(decision);
                           return true;
                       }
                       if ((!page->unsettled && !page->awaiting_tab) || page->held) return false;
                       page->held = retain(decision);
                       return true;
                   });
}

void WebKitTabPages::open_elsewhere(Page& page, WebKitNavigationAction* action) {
    auto request = request_of(page.label, page.view.get(), action, gesture_of(page.gesture_unspent, action));
    // Shift asks for a new window, which names no size: the browser opens a tab.
    request.size_known = true;
    ask_browser(page, request);
}

void WebKitTabPages::settle_popup(Page& popup, const std::string& opener_label) {
    if (!popup.unsettled) return;
    const auto* opener_page = find(opener_label);
    auto* opener = opener_page ? GTK_WIDGET(opener_page->view.get()) : nullptr;
    auto request = *std::exchange(popup.unsettled, std::nullopt);
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup.view.get()), &asked);
    request.size = asked_size(asked, opener);
    request.size_known = true;
    const auto decision = decide_new_window ? decide_new_window(request) : NewWindowDecision{};
    auto held = std::move(popup.held);
    if (decision.kind != NewWindowDecision::Kind::Popup) {
        popup.refused = true;
        if (held) webkit_policy_decision_ignore(held.get());
        // Not inside the engine's own signal: the view goes once it has returned.
        loop_.post([this, label = popup.label] {
            if (auto node = pages_.extract(label)) destroy(std::move(node));
        });
        return;
    }
    if (request.url.empty() || request.url == "about:blank") {
        if (held) webkit_policy_decision_use(held.get());
        return show_popup(popup, opener, asked, request.size);
    }
    if (held) webkit_policy_decision_use(held.get());
    // A view first drawn while its first page is on its way holds the main loop until the engine gives up waiting for
    // the page's process, half a second later: the window shows at once, and the view joins it once its page has come.
    popup.view_waits = true;
    show_popup(popup, opener, asked, request.size);
}

void WebKitTabPages::show_view_of(Page& popup) {
    if (!popup.popup_window || !std::exchange(popup.view_waits, false)) return;
    if (auto* stand_in = gtk_bin_get_child(GTK_BIN(popup.popup_window)))
        gtk_container_remove(GTK_CONTAINER(popup.popup_window), stand_in);
    gtk_container_add(GTK_CONTAINER(popup.popup_window), GTK_WIDGET(popup.view.get()));
    gtk_widget_show(GTK_WIDGET(popup.view.get()));
    // The keys typed into the window go to its page, as they would had the page been there from the start.
    gtk_widget_grab_focus(GTK_WIDGET(popup.view.get()));
}

void WebKitTabPages::show_popup(Page& popup, GtkWidget* opener, const GdkRectangle& asked, std::optional<Size> size) {
    GdkRectangle wanted{asked.x, asked.y, size ? size->width : 0, size ? size->height : 0};
    if (!size && opener) {
        wanted.width = gtk_widget_get_allocated_width(opener);
        wanted.height = gtk_widget_get_allocated_height(opener);
    }
    wanted = on_screen(wanted, opener);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    popup.popup_window = window;
    gtk_window_set_role(GTK_WINDOW(window), popup.label.c_str());
    // The desktop's frame, with the site in its title, tells it from our own undecorated windows.
    gtk_window_set_decorated(GTK_WINDOW(window), true);
    gtk_window_set_icon(GTK_WINDOW(window), neutral_icon().get());
    show_title(popup);
    if (wanted.width > 0 && wanted.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), wanted.width, wanted.height);
    if (can_place_windows() && (asked.x != 0 || asked.y != 0)) gtk_window_move(GTK_WINDOW(window), wanted.x, wanted.y);
    // Until its page has come, a plain stand-in holds its place.
    gtk_container_add(GTK_CONTAINER(window), popup.view_waits ? gtk_event_box_new() : GTK_WIDGET(popup.view.get()));
    // Closed by the person, whose close the toolkit answers by destroying it, or destroyed from outside: the page goes
    // with its window, and the browser hears of it. After our own close the page has gone first.
    on_window_end(window, [this, label = popup.label] {
        auto* page = find(label);
        if (!page) return;
        page->popup_window = nullptr;
        report(*page, PageEventKind::CloseRequested);
        destroy(pages_.extract(label));
    });
    gtk_widget_show_all(window);
}

void WebKitTabPages::destroy(std::map<std::string, Page>::node_type node) {
    auto& page = node.mapped();
    stop_icon_fetch(page);
    for (const auto& [call, done] : page.scripts_waiting)
        done(custom_error("网页脚本失败: 网页 {} 已关闭", page.label));
    // Destroying the view ends its page whoever else holds a reference, the engine among them.
    gtk_widget_destroy(GTK_WIDGET(page.view.get()));
    if (page.popup_window) gtk_widget_destroy(page.popup_window);
}

bool WebKitTabPages::has_page(const std::string& label) {
    // A form's page is its tab's only once the tab has taken it.
    return loop_.call([&] {
        const auto* page = find(label);
        return page && !page->awaiting_tab;
    });
}

void WebKitTabPages::close_page(const std::string& label) {
    loop_.call([&] {
        if (auto node = pages_.extract(label)) destroy(std::move(node));
    });
}

void WebKitTabPages::place(const std::string& label, std::optional<PageRect> rect) {
    loop_.call([&] {
        auto* page = find(label);
        if (!page || page->popup) return;
        auto* window = windows_.find(page->window);
        if (!window) return;
        auto* view = GTK_WIDGET(page->view.get());
        // The window that held it was destroyed, and one of its label opened again: the main window comes back so.
        if (!gtk_widget_get_parent(view)) {
            window->add_child_view(view);
            zoom_.watch_window(page->window);
        }
        window->place_child_view(view, rect ? std::optional(to_area(*rect)) : std::nullopt);
    });
}

Status WebKitTabPages::move_to_window(const std::string& label, const std::string& window) {
    return loop_.call([&]() -> Status {
        auto* page = find(label);
        if (!page) return custom_error("没有网页 {}", label);
        if (page->popup) return custom_error("弹出窗口的网页 {} 不能移到别的窗口", label);
        auto* target = windows_.find(window);
        if (!target) return custom_error("没有窗口 {}", window);
        auto* widget = GTK_WIDGET(page->view.get());
        if (auto* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
        target->add_child_view(widget);
        page->window = window;
        zoom_.watch_window(window);
        return {};
    });
}

void WebKitTabPages::focus(const std::string& label) {
    with_view(label, [this, label](WebKitWebView* view) {
        if (auto* page = find(label); page && page->popup_window)
            perform_on_window(GTK_WINDOW(page->popup_window), WindowAction::Focus);
        gtk_widget_grab_focus(GTK_WIDGET(view));
    });
}

void WebKitTabPages::focus_window_page(const std::string& window) {
    loop_.post([this, window] {
        if (auto* found = windows_.find(window)) gtk_widget_grab_focus(GTK_WIDGET(found->view()));
    });
}

void WebKitTabPages::load(const std::string& label, const std::string& url) {
    with_view(label, [this, label, url](WebKitWebView* view) {
        // The pages refuse such an address before it loads; what we were asked to load is refused as a failed load.
        if (is_web_address(url)) return webkit_web_view_load_uri(view, url.c_str());
        if (auto* page = find(label)) report(*page, PageEventKind::LoadFailed, "不是网页地址", url);
    });
}

void WebKitTabPages::go_back(const std::string& label) {
    with_view(label, webkit_web_view_go_back);
}

void WebKitTabPages::go_forward(const std::string& label) {
    with_view(label, webkit_web_view_go_forward);
}

void WebKitTabPages::reload(const std::string& label) {
    with_view(label, webkit_web_view_reload);
}

void WebKitTabPages::stop_loading(const std::string& label) {
    with_view(label, webkit_web_view_stop_loading);
}

void WebKitTabPages::set_muted(const std::string& label, bool muted) {
    with_view(label, [muted](WebKitWebView* view) { webkit_web_view_set_is_muted(view, muted); });
}

void WebKitTabPages::leave_fullscreen(const std::string& label) {
    // The engine has no call for it; the page's own way out does the same. Called from the program's world, where
    // a page that wants to stay can't put a function of its own in its place.
    with_view(label, [](WebKitWebView* view) {
        constexpr std::string_view script = "document.fullscreenElement && document.exitFullscreen()";
        webkit_web_view_evaluate_javascript(view, script.data(), -1, world_name(ScriptWorld::Program), nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

Result<Json> WebKitTabPages::run_script(const std::string& label, ScriptWorld world, std::string_view script) {
    if (loop_.is_current()) return custom_error("网页脚本不能在界面线程上等待");
    auto text = std::make_shared<const Secret>(script);
    return await<Result<Json>>([this, label, text, world](std::function<void(Result<Json>)> done) {
        auto* page = find(label);
        if (!page) return done(custom_error("没有网页 {}", label));
        // The engine counts a script of ours as a gesture as it counts a click, and so do we: one window.
        if (world == ScriptWorld::Page) page->gesture_unspent = true;
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "script", wiped_string(text));
        const auto call = next_script_++;
        page->scripts_waiting.emplace(call, std::move(done));
        const WhenReady ready([this, label, call](GObject* source, GAsyncResult* result) {
            ErrorSlot error;
            const Object<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            // None when the page went first, and was answered then.
            auto* page = find(label);
            auto waiting = page ? page->scripts_waiting.extract(call) : decltype(page->scripts_waiting)::node_type();
            if (!waiting) return;
            const auto& done = waiting.mapped();
            if (!value) return done(custom_error("网页脚本失败: {}", error.message()));
            done(json_of(value.get()));
        });
        // In the world's global scope, with a promise awaited.
        webkit_web_view_call_async_javascript_function(page->view.get(), "return await (0, eval)(script);", -1,
                                                       g_variant_builder_end(&arguments), world_name(world), nullptr,
                                                       nullptr, ready.callback, ready.data);
    });
}

std::optional<int> WebKitTabPages::process_id(const std::string& label) {
    const auto process = loop_.call([&]() -> std::optional<Page::Process> {
        const auto* page = find(label);
        return page ? page->process : std::nullopt;
    });
    if (!process) return std::nullopt;
    // Outside a sandbox the page process is in our own namespace, and its id is ours to use.
    if (process->name_space == pid_namespace_of("self")) return process->pid;
    return page_process_in(process->name_space);
}

Result<uint64_t> WebKitTabPages::data_size(const std::string& env) {
    if (loop_.is_current()) return custom_error("站点数据不能在界面线程上等待");
    const auto profile = loop_.call([&]() -> std::optional<WebProfile> {
        const auto found = profiles_.find(env);
        return found == profiles_.end() ? std::nullopt : std::optional(found->second->profile());
    });
    if (!profile) return custom_error("浏览环境 {} 没有打开", env);
    if (auto on_disk = TabContext::folder_size(*profile)) return *on_disk;
    return await<Result<uint64_t>>([this, env](std::function<void(Result<uint64_t>)> done) {
        const auto found = profiles_.find(env);
        if (found == profiles_.end()) return done(custom_error("浏览环境 {} 没有打开", env));
        found->second->measure_memory(std::move(done));
    });
}

Status WebKitTabPages::clear_site_data(const std::string& env, bool cache) {
    if (loop_.is_current()) return custom_error("站点数据不能在界面线程上等待");
    return await<Status>([this, env, cache](std::function<void(Status)> done) {
        const auto found = profiles_.find(env);
        if (found == profiles_.end()) return done(custom_error("浏览环境 {} 没有打开", env));
        found->second->clear(cache, std::move(done));
    });
}

Result<uint64_t> WebKitTabPages::cache_size(const std::string& env) {
    const auto profile = loop_.call([&]() -> std::optional<WebProfile> {
        const auto found = profiles_.find(env);
        return found == profiles_.end() ? std::nullopt : std::optional(found->second->profile());
    });
    if (!profile) return custom_error("浏览环境 {} 没有打开", env);
    // What an ephemeral profile caches lives in memory, among what `data_size` counts.
    return TabContext::cache_folder_size(*profile).value_or(0);
}

Status WebKitTabPages::clear_cache(const std::string& env) {
    if (loop_.is_current()) return custom_error("站点数据不能在界面线程上等待");
    return await<Status>([this, env](std::function<void(Status)> done) {
        const auto found = profiles_.find(env);
        if (found == profiles_.end()) return done(custom_error("浏览环境 {} 没有打开", env));
        found->second->clear_cache(std::move(done));
    });
}

void WebKitTabPages::perform_popup(const std::string& label, WindowAction action) {
    loop_.post([this, label, action] {
        auto* page = find(label);
        if (!page || !page->popup) return;
        // One that never came to show has no window, and goes all the same.
        if (action == WindowAction::Close || action == WindowAction::Destroy) return destroy(pages_.extract(label));
        if (!page->popup_window) return;
        if (action == WindowAction::Reload) return webkit_web_view_reload(page->view.get());
        perform_on_window(GTK_WINDOW(page->popup_window), action);
    });
}

std::vector<std::string> WebKitTabPages::popup_windows() {
    return loop_.call([&] {
        std::vector<std::string> labels;
        for (const auto& [label, page] : pages_) {
            if (page.popup_window) labels.push_back(label);
        }
        return labels;
    });
}

WebKitTabPages::Page* WebKitTabPages::find(const std::string& label) {
    const auto found = pages_.find(label);
    return found == pages_.end() ? nullptr : &found->second;
}

void WebKitTabPages::with_view(const std::string& label, std::function<void(WebKitWebView*)> work) {
    loop_.post([this, label, work = std::move(work)] {
        if (auto* page = find(label)) work(page->view.get());
    });
}

template <class T>
T WebKitTabPages::await(std::function<void(std::function<void(T)>)> start) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    loop_.post(
        [start = std::move(start), promise] { start([promise](T value) { promise->set_value(std::move(value)); }); });
    return result.get();
}

void WebKitTabPages::watch_responses(Page& page) {
    // After the check of schemes, which is connected first and ends what it refuses.
    connect_signal(page.view.get(), "decide-policy",
                   [this, label = page.label](WebKitWebView* view, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type) -> gboolean {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
                       auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                       if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
                       // The listener's failure has no type, and would become an empty download or an empty page.
                       auto* page = find(label);
                       if (page && page->view.get() == view &&
                           is_listener_failure(*page, webkit_response_policy_decision_get_response(response))) {
                           page->listener_failed = true;
                           webkit_policy_decision_ignore(decision);
                           return true;
                       }
                       if (webkit_response_policy_decision_is_mime_type_supported(response)) return false;
                       webkit_policy_decision_download(decision);
                       return true;
                   });
}

bool WebKitTabPages::is_listener_failure(const Page& page, WebKitURIResponse* response) {
    constexpr guint bad_gateway = 502;
    if (!response || webkit_uri_response_get_status_code(response) != bad_gateway ||
        webkit_uri_response_get_content_length(response) != 0)
        return false;
    const auto profile = profiles_.find(page.env);
    if (profile == profiles_.end() || !profile->second->profile().proxy_port || !listener_failed) return false;
    const char* uri = webkit_uri_response_get_uri(response);
    return listener_failed(page.env, uri ? uri : "");
}

void WebKitTabPages::watch_features(Page& page) {
    auto* view = page.view.get();
    answer_page_dialogs(view);
    tools_.watch(view);
    permissions_.watch(page.label, page.env, view);
    context_menu_.watch(page.label, view);
    zoom_.watch(page.label, view);
}

WebKitWebView* WebKitTabPages::view_of(const std::string& label) {
    auto* page = find(label);
    return page ? page->view.get() : nullptr;
}

std::string WebKitTabPages::shown_tab_page(const std::string& window) {
    const auto shown = std::ranges::find_if(pages_, [&](const auto& entry) {
        const auto& page = entry.second;
        return !page.popup && page.window == window && gtk_widget_get_visible(GTK_WIDGET(page.view.get()));
    });
    return shown == pages_.end() ? std::string() : shown->first;
}

const WebProfile* WebKitTabPages::profile_of(const std::string& env) {
    const auto found = profiles_.find(env);
    return found == profiles_.end() ? nullptr : &found->second->profile();
}

WebKitWebContext* WebKitTabPages::context_of(const std::string& env) {
    const auto found = profiles_.find(env);
    return found == profiles_.end() ? nullptr : found->second->context();
}

std::vector<WebKitWebContext*> WebKitTabPages::contexts() {
    std::vector<WebKitWebContext*> all;
    for (const auto& [env, profile] : profiles_) all.push_back(profile->context());
    return all;
}

std::string WebKitTabPages::label_of(WebKitWebView* view) {
    if (!view) return {};
    for (const auto& [label, page] : pages_) {
        if (page.view.get() == view) return label;
    }
    return {};
}

}  // namespace tavik::platform
