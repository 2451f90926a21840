// Stands in for the other pieces until they are merged.
#include "browser/browser.h"

namespace tavik::browser {

Status Browser::open_tab_webview(TabId id, const std::string& url) {
    // The window and environment are copied out under the lock, which is released before the calls
    // to the pages. A tab closed before the lookup ends in the error below, with no page made.
    std::optional<std::pair<std::string, std::string>> place;
    {
        auto state = registry_.lock();
        place = state->tab_strip_of(id);
    }
    if (!place) return not_found("标签页已关闭");
    const auto& [window, env] = *place;
    // A page is created in its environment's profile, so the profile comes first; when it can't be
    // opened, its error is returned and no page is made.
    if (!needs_.pages.has_profile(env)) TRY(needs_.pages.open_profile({.env = env}));
    return needs_.pages.create_page({.label = tab_page_label(id), .window = window, .env = env, .url = url});
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    for (const auto id : ids) needs_.pages.close_page(tab_page_label(id));
}

void Browser::restore_session() {
    session_save_enabled_ = true;
}

// Builds the snapshot under the registry lock and writes it after the lock is released. Only the
// main window's strips are kept, one environment entry for each, and of a tab only its address and
// title.
Status Browser::save_session() {
    SavedSession session;
    {
        auto state = registry_.lock();
        // `front()` needs at least one window in the list.
        session.current = state->windows.front().env;
        for (const auto& strip : state->strips) {
            if (strip.window != main_window) continue;
            // The reference holds only until the next `emplace_back`, which may move the entries,
            // so it is taken anew for each strip.
            auto& env = session.envs.emplace_back(SavedEnv{.id = strip.env});
            for (const auto& tab : strip.tabs) env.tabs.push_back({.url = tab.url, .title = tab.title});
        }
    }
    return needs_.settings.set("browser.session", dump_json(to_json(session)));
}

void Browser::focus_active_tab(const std::string&, std::optional<TabId> target, std::optional<TabId>) {
    if (target) needs_.pages.focus(tab_page_label(*target));
}

void Browser::exit_page_fullscreen(TabId id) {
    {
        // Each window that names this tab is cleared before the page is told to leave fullscreen,
        // and the lock is gone by then.
        auto state = registry_.lock();
        for (auto& window : state->windows) {
            if (window.fullscreen_tab == id) window.fullscreen_tab.reset();
        }
    }
    needs_.pages.leave_fullscreen(tab_page_label(id));
}

void Browser::forget_tab_focus(TabId) {}

Result<TabId> Browser::open_tab_near(const std::string& url, TabId opener, bool) {
    std::string window(main_window);
    {
        auto state = registry_.lock();
        // An opener that is in no strip any more leaves the main window as the place.
        if (auto place = state->tab_strip_of(opener)) window = place->first;
    }
    return open_tab(window, url, {.kind = TabPlacement::Kind::After, .tab = opener}, true);
}

bool Browser::has_running_download(TabId) {
    return false;
}

void Browser::close_browser_window(const std::string& label) {
    needs_.windows.close(label);
}

// Works on the state it is given and takes no lock, so the caller must hold the registry's. The
// result leaves out blank and sleeping tabs.
std::vector<TabId> drop_window_strips(TabsState& state, const std::string& window) {
    std::vector<TabId> live;
    for (const auto& strip : state.strips) {
        if (strip.window != window) continue;
        for (const auto& tab : strip.tabs) {
            if (!tab.blank && !tab.asleep) live.push_back(tab.id);
        }
    }
    // The ids had to be gathered before this: the tabs' records go with their strips.
    std::erase_if(state.strips, [&](const TabStrip& strip) { return strip.window == window; });
    std::erase_if(state.windows, [&](const WindowEntry& entry) { return entry.label == window; });
    return live;
}

void Browser::close_env(const std::string& env) {
    {
        auto state = registry_.lock();
        std::erase_if(state->strips, [&](const TabStrip& strip) { return strip.env == env; });
        std::erase_if(state->temp_envs, [&](const TempEnvInfo& temp) { return temp.id == env; });
    }
    // Layout and the event follow the change, outside the lock's scope, so whoever reads the state
    // in answer finds the strips already gone.
    layout_window();
    emit_tabs_changed();
}

}  // namespace tavik::browser
