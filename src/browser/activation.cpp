/*
 * Makes a tab the active one of its strip and wakes its page if it sleeps. The registry changes
 * under its lock; the page is made and the layout sent after the lock is released, with `wake_at`
 * carrying the address across.
 */
#include "browser/browser.h"

namespace tavik::browser {

Status Browser::activate_tab(TabId id) {
    std::optional<std::string> wake_at;
    {
        auto state = registry_.lock();
        const auto place = state->tab_strip_of(id);
        if (!place) return not_found("标签页不存在");
        const auto& [window, env] = *place;
        if (auto* entry = state->find_window(window); entry && entry->env != env) {
            // A temporary environment is never remembered as the window's last one.
            if (!is_temp_env(entry->env)) entry->last_env = entry->env;
            entry->env = env;
        }
        auto& strip = state->tab_strip_entry(window, env);
        strip.active = id;
        normalize_groups(strip);
        auto* tab = strip.find_tab(id);
        if (tab->asleep && !tab->crashed) {
            wake_at = tab->url;
            // Woken under the lock: an activation that comes meanwhile, a second click, finds it awake and makes no
            // second page.
            tab->asleep = false;
            tab->loading = true;
        }
    }
    if (!wake_at) {
        layout_window();
        emit_tabs_changed();
        return {};
    }

    emit_tabs_changed();
    if (auto opened = open_tab_webview(id, *wake_at); !opened) {
        // Asleep again, the tab can be woken by the next activation; it stays the strip's active
        // one.
        change_tab(id, [](TabInfo& tab) {
            tab.asleep = true;
            tab.loading = false;
        });
        return tl::unexpected(std::move(opened).error());
    }
    layout_window();
    emit_tabs_changed();
    return {};
}

}  // namespace tavik::browser
