#include "browser/layout.h"

#include "base/log.h"
#include "net/registrable_site.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr std::string_view tabs_changed_event = "browser://tabs-changed";

}  // namespace

platform::PageRect at_least_min(double x, double y, double w, double h) {
    return {x, y, std::max(w, min_page_side), std::max(h, min_page_side)};
}

LayoutView layout_view(const TabsState& state, std::string_view label) {
    LayoutView view{.active = state.window_active_tab(label)};
    auto entry = std::ranges::find(state.windows, label, &WindowEntry::label);
    if (entry == state.windows.end()) entry = state.windows.begin();
    const TabInfo* active = nullptr;
    for (const auto& strip : state.strips) {
        if (strip.window != label) continue;
        for (const auto& tab : strip.tabs) {
            if (view.active == tab.id) active = &tab;
            if (is_live(tab)) view.live.push_back(tab.id);
        }
    }
    // A crashed page, and one whose address failed, give way to ours.
    view.visible = entry->shown && !(active && (active->crashed || active->unreachable));
    view.rect = entry->rect;
    view.fullscreen_tab = entry->fullscreen_tab;
    return view;
}

WindowLayout plan_window_layout(const LayoutView& view, std::optional<platform::PageRect> fullscreen_size) {
    WindowLayout layout;
    const bool fullscreen_shown = view.fullscreen_tab && view.visible && view.active == view.fullscreen_tab;
    if (view.fullscreen_tab && !fullscreen_shown) layout.leave_fullscreen = view.fullscreen_tab;
    const bool fullscreen = fullscreen_shown && fullscreen_size;
    const bool show = view.visible && (view.rect || fullscreen);

    for (const auto id : view.live) {
        std::optional<platform::PageRect> place;
        if (id == view.active && show) {
            place = fullscreen ? at_least_min(0, 0, fullscreen_size->w, fullscreen_size->h)
                               : at_least_min(view.rect->x, view.rect->y, view.rect->w, view.rect->h);
        }
        layout.places.emplace_back(id, place);
    }

    const bool active_live = view.active && std::ranges::find(view.live, *view.active) != view.live.end();
    if (view.visible && active_live && (view.rect || view.active == view.fullscreen_tab)) {
        layout.focus_target = view.active;
    }
    return layout;
}

TabsSnapshot TabLayout::collect_tab_infos() {
    TabsSnapshot snapshot;
    {
        auto state = registry_.lock();
        const auto main = state->window_view(state->windows.front());
        snapshot = {.current_env = main.env,
                    .active = main.active,
                    .incognito = state->incognito,
                    .closed_count = main.closed_count,
                    .temp_envs = state->temp_envs};
        for (const auto& strip : state->strips) {
            snapshot.tabs.insert(snapshot.tabs.end(), strip.tabs.begin(), strip.tabs.end());
            snapshot.groups.insert(snapshot.groups.end(), strip.groups.begin(), strip.groups.end());
        }
        for (const auto& window : state->windows) snapshot.windows.push_back(state->window_view(window));
    }
    // The address bar keeps the site in sight however long the host: the pages take it from here.
    for (auto& tab : snapshot.tabs) tab.site = net::registrable_site(tab.url).value_or("");
    return snapshot;
}

void TabLayout::emit_tabs_changed() {
    {
        // Read and sent as one: a thread that read the registry before another changed it can't send its older
        // snapshot after the other's, which the pages would keep as the last word.
        std::lock_guard serial(tabs_sending_mutex_);
        events_.emit(std::string(tabs_changed_event), collect_tab_infos());
    }
    session_.schedule_save();
}

void TabLayout::layout_window() {
    // Called from the command threads, the pool and the engine's announcements alike, never from the main loop,
    // which the pages' calls below wait for, and never under the registry lock.
    std::lock_guard serial(layout_mutex_);
    std::vector<std::string> labels;
    {
        auto state = registry_.lock();
        for (const auto& window : state->windows) labels.push_back(window.label);
    }
    for (const auto& label : labels) {
        LayoutView view;
        {
            auto state = registry_.lock();
            view = layout_view(*state, label);
        }
        std::optional<platform::PageRect> fullscreen_size;
        if (view.fullscreen_tab) {
            if (const auto window = windows_.state(label); window && window->scale > 0) {
                fullscreen_size =
                    platform::PageRect{0, 0, window->inner.width / window->scale, window->inner.height / window->scale};
            }
        }
        const auto layout = plan_window_layout(view, fullscreen_size);
        if (layout.leave_fullscreen) focus_.exit_page_fullscreen(*layout.leave_fullscreen);
        for (const auto& [id, place] : layout.places) {
            const auto page = tab_page_label(id);
            if (pages_.has_page(page)) pages_.place(page, place);
        }
        focus_.focus_active_tab(label, layout.focus_target, view.active);
    }
}

void TabLayout::set_bounds(const std::string& window, const EmbedRect& rect) {
    std::optional<TabId> asleep;
    {
        auto state = registry_.lock();
        auto* entry = state->find_window(window);
        if (!entry) return;
        entry->rect = rect;
        entry->shown = true;
        // A restored tab sleeps until it is shown, and being shown is what the page area coming up means.
        if (const auto active = state->window_active_tab(window)) {
            if (const auto* tab = state->find_tab(*active); tab && tab->asleep && !tab->crashed) asleep = active;
        }
    }
    if (asleep) {
        if (auto woken = tabs_.activate_tab(*asleep); !woken)
            logger.warn("[browser] 加载标签页失败: {}", woken.error().text);
    }
    layout_window();
    if (!take_page_area_hidden_by_lock()) return;
    for (const auto& popup : pages_.popup_windows()) pages_.perform_popup(popup, platform::WindowAction::Show);
}

void TabLayout::hide_page_area(const std::string& window) {
    {
        auto state = registry_.lock();
        if (auto* entry = state->find_window(window)) entry->shown = false;
    }
    layout_window();
}

bool TabLayout::change_tab(TabId id, const std::function<void(TabInfo&)>& change) {
    bool changed = false;
    {
        auto state = registry_.lock();
        auto* tab = state->find_tab(id);
        if (!tab) return false;
        const auto before = *tab;
        change(*tab);
        changed = !tab_status_eq(before, *tab);
    }
    if (changed) emit_tabs_changed();
    return true;
}

void TabLayout::hide_for_lock() {
    std::vector<TabId> active;
    std::vector<TabId> live;
    std::vector<std::string> detached;
    {
        auto state = registry_.lock();
        for (auto& window : state->windows) {
            window.shown = false;
            if (const auto tab = state->window_active_tab(window.label)) active.push_back(*tab);
            if (window.label != main_window) detached.push_back(window.label);
        }
        live = state->live_tabs();
    }
    for (const auto id : active) focus_.exit_page_fullscreen(id);
    for (const auto id : live) pages_.place(tab_page_label(id), std::nullopt);
    page_area_hidden_by_lock_ = true;
    const auto popups = pages_.popup_windows();
    for (const auto& popup : popups) pages_.perform_popup(popup, platform::WindowAction::Hide);
    for (const auto& label : detached) windows_.perform(label, platform::WindowAction::Hide);
    pages_.focus_window_page(std::string(main_window));
}

void register_layout_commands(CommandTable& table, TabLayout& layout, const desktop::LockFlag& lock) {
    table.sync("browser_tabs_snapshot", {}, [&] { return layout.collect_tab_infos(); });
    table.sync("browser_set_bounds", {"rect"}, [&](EmbedRect rect, CallingWindow caller) -> Status {
        layout.set_bounds(TRY(unlocked_browser_window(lock, caller)), rect);
        return {};
    });
    table.sync("browser_hide", {}, [&](CallingWindow caller) -> Status {
        layout.hide_page_area(TRY(check_browser_window_label(caller)));
        return {};
    });
}

}  // namespace tavik::browser
