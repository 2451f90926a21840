/*
 * Turns the plugin commands of a page into calls on the desktop services. The register functions
 * add handlers to the table they are given, and the handlers keep references to the services,
 * which must therefore outlive the table. A CallingWindow parameter has no entry in the list of
 * argument names: the table supplies it, so a page does not choose the window it acts on. The
 * store commands also announce successful changes as events.
 */
#include "desktop/shell_commands.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::platform {

TAVIK_ENUM(Edge, "NorthWest", "North", "NorthEast", "West", "East", "SouthWest", "South", "SouthEast")
TAVIK_RECORD(FileFilter, name, extensions)

}  // namespace tavik::platform

namespace tavik::desktop {
namespace {

using platform::FileChoice;
using platform::WindowAction;

// Commands that need neither an argument nor the window's state. The others are registered one by
// one in register_window_commands.
constexpr std::pair<std::string_view, WindowAction> plain_actions[] = {
    {"close", WindowAction::Close},
    {"hide", WindowAction::Hide},
    {"show", WindowAction::Show},
    {"set_focus", WindowAction::Focus},
    {"maximize", WindowAction::Maximize},
    {"minimize", WindowAction::Minimize},
    {"unminimize", WindowAction::Unminimize},
};

struct DialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<platform::FileFilter> filters;
    bool directory = false;
    bool multiple = false;

    // `directory` is not passed on, since the caller has already turned it into the kind.
    FileChoice choice(FileChoice::Kind kind, const CallingWindow& parent) const {
        return {kind, parent.label, title, default_path, filters, multiple};
    }
};
TAVIK_CAMEL_RECORD(DialogOptions, title, default_path, (filters, defaulted), (directory, defaulted),
                   (multiple, defaulted))

bool is_maximized(platform::Windows& windows, const CallingWindow& window) {
    // A window whose state cannot be read counts as not maximized, so toggle_maximize then
    // maximizes it.
    const auto state = windows.state(window.label);
    return state && state->maximized;
}

bool may_be_opened(std::string_view url) {
    return std::ranges::any_of(std::array{"http://", "https://", "mailto:", "tel:"},
                               [url](const char* prefix) { return url.starts_with(prefix); });
}

}  // namespace

void register_window_commands(CommandTable& table, platform::Windows& windows) {
    for (const auto& entry : plain_actions) {
        // The action is copied into the handler, which runs long after the loop has ended.
        table.sync(fmt::format("plugin:window|{}", entry.first), {},
                   [&windows, action = entry.second](CallingWindow window) { windows.perform(window.label, action); });
    }
    table.sync("plugin:window|is_maximized", {}, [&](CallingWindow window) { return is_maximized(windows, window); });
    table.sync("plugin:window|toggle_maximize", {}, [&](CallingWindow window) {
        windows.perform(window.label,
                        is_maximized(windows, window) ? WindowAction::Unmaximize : WindowAction::Maximize);
    });
    table.sync("plugin:window|set_always_on_top", {"value"}, [&](CallingWindow window, bool on_top) {
        windows.perform(window.label, on_top ? WindowAction::KeepOnTop : WindowAction::StopKeepingOnTop);
    });
    table.sync("plugin:window|set_size", {"width", "height"}, [&](CallingWindow window, uint16_t w, uint16_t h) {
        // The page's size is multiplied by the window's scale and fractions are cut off: 333 by
        // 300 at a scale of 1.25 becomes 416 by 375. Without a readable state, the scale of a
        // default WindowState is used.
        const auto scale = windows.state(window.label).value_or(platform::WindowState()).scale;
        windows.resize(window.label, {static_cast<int>(w * scale), static_cast<int>(h * scale)});
    });
    // No edge means that the drag moves the window; start_resize_dragging below passes the edge to
    // pull.
    table.sync("plugin:window|start_dragging", {},
               [&](CallingWindow window) { windows.start_drag(window.label, std::nullopt); });
    table.sync("plugin:window|start_resize_dragging", {"edge"},
               [&](CallingWindow window, platform::Edge edge) { windows.start_drag(window.label, edge); });
}

void register_dialog_commands(CommandTable& table, platform::Dialogs& dialogs) {
    // Dialogs wait for the user, so they are async and take a stop token, unlike the window
    // commands.
    table.async("plugin:dialog|open", {"options"},
                [&](CallingWindow window, DialogOptions options, std::stop_token stop) {
                    const auto kind = options.directory ? FileChoice::Kind::Folder : FileChoice::Kind::Open;
                    return dialogs.choose_files(options.choice(kind, window), stop);
                });
    table.async(
        "plugin:dialog|save", {"options"}, [&](CallingWindow window, DialogOptions options, std::stop_token stop) {
            // The page gets a single path or nothing: an empty list becomes nullopt, and from a
            // longer one only the first path is used.
            return dialogs.choose_files(options.choice(FileChoice::Kind::Save, window), stop)
                .map([](const auto& paths) { return paths.empty() ? std::nullopt : std::optional(paths.front()); });
        });
}

void register_opener_commands(CommandTable& table, platform::Opener& opener) {
    table.async("plugin:opener|open_url", {"url"}, [&](std::string url) -> Status {
        if (!may_be_opened(url)) return permission_denied("不允许打开该地址: {}", url);
        return opener.open_url(url);
    });
    table.async("plugin:opener|reveal_item_in_dir", {"path"}, [&](std::string path) { return opener.reveal(path); });
}

void register_notification_commands(CommandTable& table, platform::Notifications& notifications) {
    table.async("plugin:notification|notify", {"title", "body"},
                [&](std::string title, std::string body) { return notifications.show(title, body); });
}

void register_store_commands(CommandTable& table, InterfaceSettings& settings, const Events& events) {
    // The set and delete handlers capture this lambda by value, because it is a local that is gone
    // once registration returns. It refers to `events` directly, not through a local.
    const auto announce = [&events](const std::string& key, const Json& value) {
        events.emit("store://change", Json{{"key", key}, {"value", value}});
    };
    table.sync("plugin:store|get", {"key"}, [&](std::string key) { return settings.get(key); });
    table.sync("plugin:store|entries", {}, [&] { return settings.entries(); });
    table.sync("plugin:store|set", {"key", "value"}, [&settings, announce](std::string key, Json value) {
        // map runs its function only on success, so a failed write announces nothing.
        return settings.set(key, value).map([&] { announce(key, value); });
    });
    table.sync("plugin:store|delete", {"key"}, [&settings, announce](std::string key) {
        // A removal is announced as a change of the key to null.
        return settings.remove(key).map([&] { announce(key, nullptr); });
    });
}

void register_process_commands(CommandTable& table, ExitRequest& exit) {
    // A call without a code exits with 0.
    table.sync("plugin:process|exit", {"code"}, [&](std::optional<int> code) { exit.request_exit(code.value_or(0)); });
    table.sync("plugin:process|restart", {}, [&] { exit.request_restart(); });
}

}  // namespace tavik::desktop
