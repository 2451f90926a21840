// Stands in for the other pieces until they are merged.
#include "browser/browser.h"

namespace tavik::browser {

Status Browser::activate_tab(TabId id) {
    {
        auto state = registry_.lock();
        auto* strip = state->strip_of_tab(id);
        if (!strip) return not_found("标签 {} 不存在", id);
        strip->active = id;
        strip->find_tab(id)->asleep = false;
    }
    emit_tabs_changed();
    return {};
}

void Browser::layout_window() {}

void Browser::schedule_session_save() {}

void Browser::emit_tabs_changed() {
    needs_.events.emit("browser://tabs-changed");
}

Result<TabId> Browser::open_tab(const std::string& window, std::optional<std::string> url, TabPlacement /*placement*/,
                                bool activate) {
    auto state = registry_.lock();
    const auto id = state->take_id();
    auto& strip = state->tab_strip_entry(window, state->window_env(window));
    strip.tabs.push_back({.id = id, .env = strip.env, .window = window, .url = url.value_or(""), .blank = !url});
    if (activate) strip.active = id;
    return id;
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    for (auto id : ids) needs_.pages.close_page(tab_page_label(id));
}

Status Browser::save_session() {
    return {};
}

void Browser::close_browser_window(const std::string& label) {
    needs_.windows.perform(label, platform::WindowAction::Close);
}

void Browser::forget_tab_focus(TabId /*id*/) {}

}  // namespace tavik::browser
