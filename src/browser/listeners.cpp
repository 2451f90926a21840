#include "base/log.h"
#include "browser/browser.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr std::string_view popup_label_prefix = "tavik-popup-";
constexpr std::string_view blank_page = "about:blank";
/// The window's size settles a moment after it enters or leaves fullscreen.
constexpr std::array<Duration, 2> fullscreen_relayouts = {120ms, 400ms};

struct Shortcut {
    std::string_view key;
    bool shift = false;
    std::string_view action;
};

/// Every one with Control held and Alt not.
constexpr std::array<Shortcut, 24> control_shortcuts = {{
    {"1", false, "tab1"},
    {"2", false, "tab2"},
    {"3", false, "tab3"},
    {"4", false, "tab4"},
    {"5", false, "tab5"},
    {"6", false, "tab6"},
    {"7", false, "tab7"},
    {"8", false, "tab8"},
    {"9", false, "tabLast"},
    {"Tab", false, "nextTab"},
    {"Page_Down", false, "nextTab"},
    {"Tab", true, "prevTab"},
    {"Page_Up", false, "prevTab"},
    {"t", false, "newTab"},
    {"t", true, "reopen"},
    {"w", false, "close"},
    {"l", false, "focusAddress"},
    {"a", true, "searchTabs"},
    {"j", false, "downloads"},
    {"h", false, "history"},
    {"o", true, "favorites"},
    {"d", false, "favorite"},
    {"n", true, "tempEnv"},
    {"b", true, "toggleCredBar"},
}};

}  // namespace

std::optional<std::string_view> shortcut_action(const platform::PageKeyPress& press) {
    if (!press.control && !press.shift && !press.alt) {
        if (press.key == "F11") return "immersive";
        if (press.key == "F9") return "reader";
        return std::nullopt;
    }
    if (!press.control || press.alt) return std::nullopt;
    for (const auto& shortcut : control_shortcuts) {
        if (shortcut.key == press.key && shortcut.shift == press.shift) return shortcut.action;
    }
    return std::nullopt;
}

void Browser::attach_page_listeners() {
    pages_.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
    pages_.decide_new_window = [this](const platform::NewWindowRequest& request) { return handle_new_window(request); };
    pages_.handle_key = [this](const platform::PageKeyPress& press) { return on_page_key(press); };
    // A site's own 502 passes the listener unchanged: only what the listener recorded tells its own failure.
    pages_.listener_failed = [this](const std::string& env, const std::string& url) {
        return listener_failure(env, url).has_value();
    };
}

std::optional<browser_proxy::ConnectionFailure> Browser::listener_failure(const std::string& env,
                                                                          const std::string& url) {
    const auto target = browser_proxy::page_target(url);
    if (!target) return std::nullopt;
    const auto recent = proxy_.local_proxies().find_listener_recent(env);
    return recent ? recent->latest_failure(target->host) : std::nullopt;
}

UnreachablePage Browser::unreachable_page(TabId id, const platform::PageEvent& event) {
    using Unreachable = platform::Unreachable;
    switch (event.unreachable) {
        case Unreachable::Refused:
            return {"refused", event.detail};
        case Unreachable::NoSuchHost:
            return {"no_host", event.detail};
        case Unreachable::TimedOut:
            return {"timed_out", event.detail};
        case Unreachable::ListenerFailed:
            break;
        case Unreachable::No:
        case Unreachable::Failed:
            return {"failed", event.detail};
    }
    const auto env = registry_.lock()->tab_env_of(id);
    if (auto failure = env ? listener_failure(*env, event.url) : std::nullopt) {
        return {std::move(failure->reason), std::move(failure->text)};
    }
    return {"failed", ""};
}

bool Browser::on_page_key(const platform::PageKeyPress& press) {
    const auto tab = tab_of_page_label(press.label);
    const auto action = tab ? shortcut_action(press) : std::nullopt;
    if (!action) return false;
    std::string window(main_window);
    {
        auto state = registry_.lock();
        if (auto place = state->tab_strip_of(*tab)) window = place->first;
    }
    events_.emit("browser://shortcut", ShortcutPayload{window, std::string(*action)});
    return true;
}

bool Browser::change_tab(TabId id, const std::function<void(TabInfo&)>& change) {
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

void Browser::set_reading_flags(TabId id, std::optional<bool> readerable, std::optional<bool> reader,
                                std::optional<bool> translated, const std::function<bool()>& holds) {
    change_tab(id, [&](TabInfo& tab) {
        if (holds && !holds()) return;
        if (readerable) tab.readerable = *readerable;
        if (reader) tab.reader = *reader;
        if (translated) tab.translated = *translated;
    });
}

void Browser::on_page_event(const platform::PageEvent& event) {
    if (auto tab = tab_of_page_label(event.label)) return on_tab_page_event(*tab, event);
    if (event.label.starts_with(popup_label_prefix) && event.kind == platform::PageEventKind::CloseRequested) {
        pages_.perform_popup(event.label, platform::WindowAction::Close);
        forget_popups({event.label});
    }
}

void Browser::on_tab_page_event(TabId id, const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    switch (event.kind) {
        case Kind::LoadStarted:
        case Kind::LoadCommitted:
        case Kind::LoadFinished:
        case Kind::LoadFailed:
            return on_load(id, event);
        case Kind::StateChanged:
            return on_title_changed(id, event);
        case Kind::Crashed:
            change_tab(id, [&](TabInfo& tab) {
                tab.crashed = event.detail.empty() ? "crashed" : event.detail;
                tab.loading = false;
                tab.unresponsive = false;
                tab.audible = false;
            });
            // A crashed active page is hidden.
            return layout_window();
        case Kind::Unresponsive:
        case Kind::Responsive:
            change_tab(id, [&](TabInfo& tab) { tab.unresponsive = event.kind == Kind::Unresponsive; });
            return;
        case Kind::CloseRequested:
            pool_.spawn([this, id](std::stop_token) {
                if (auto closed = close_tab(id); !closed)
                    logger.warn("[browser] 网页要求关闭标签失败: {}", closed.error().message());
            });
            return;
        case Kind::FullscreenEntered:
        case Kind::FullscreenLeft:
            return on_page_fullscreen(id, event.kind == Kind::FullscreenEntered);
        case Kind::AudioChanged:
            change_tab(id, [&](TabInfo& tab) { tab.audible = event.audible; });
            return;
        case Kind::Focused:
            return on_page_focused(id);
        case Kind::FocusLost:
            return on_page_focus_lost(id);
        case Kind::IconChanged:
            return page_icon_changed.emit(id, event.url);
    }
}

void Browser::on_load(TabId id, const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    if (event.url == blank_page) return;
    std::optional<UnreachablePage> unreachable;
    if (event.kind == Kind::LoadFailed && event.unreachable != platform::Unreachable::No) {
        unreachable = unreachable_page(id, event);
    }
    bool shown_again = false;
    change_tab(id, [&](TabInfo& tab) {
        if (!event.url.empty()) tab.url = event.url;
        tab.unresponsive = false;
        // Our page for an address that failed stays until a document of the site takes its place.
        if (event.kind == Kind::LoadCommitted && tab.unreachable) {
            tab.unreachable.reset();
            shown_again = true;
        }
        if (unreachable) {
            tab.unreachable = std::move(unreachable);
            tab.title.clear();
        }
        if (event.kind == Kind::LoadStarted) {
            // A new document: the crash is over, and what the last one offered is gone.
            tab.loading = true;
            tab.crashed.reset();
            tab.readerable = false;
            tab.reader = false;
            tab.translated = false;
        }
        if (event.kind == Kind::LoadFinished || event.kind == Kind::LoadFailed) {
            tab.loading = false;
            tab.can_go_back = event.can_go_back;
            tab.can_go_forward = event.can_go_forward;
        }
    });
    // The page that failed is hidden behind ours; a page of the site shows again.
    if (event.kind == Kind::LoadFailed && event.unreachable != platform::Unreachable::No) return layout_window();
    if (shown_again) layout_window();
    if (event.kind != Kind::LoadFinished || event.url.empty()) return;
    history_.record_visit(id, event.url);
    if (auto env = registry_.lock()->tab_env_of(id)) environments_.spawn_exit_time_zone_recheck(std::move(*env));
}

void Browser::on_title_changed(TabId id, const platform::PageEvent& event) {
    // A view without an address is one whose process has gone, or that has not loaded yet: the title and history
    // it reports are not the tab's.
    if (event.url.empty()) return;
    std::string recorded_url;
    std::string recorded_title;
    bool loading = false;
    std::optional<std::string> history_env;
    {
        auto state = registry_.lock();
        const auto* tab = state->find_tab(id);
        if (!tab) return;
        // What the view tells after a failed load is of the document before it: the address that failed stays.
        if (tab->unreachable) return;
        recorded_url = tab->url;
        recorded_title = tab->title;
        loading = tab->loading;
        history_env = state->history_env_of_tab(id);
    }
    // An address that changes while no load runs is the page's own doing (history.pushState): a visit of its own.
    const bool same_document = !loading && !event.url.empty() && event.url != blank_page && event.url != recorded_url;
    if (!same_document && history_env && event.title != recorded_title) {
        history_.update_title(*history_env, recorded_url, event.title);
    }
    change_tab(id, [&](TabInfo& tab) {
        if (same_document) tab.url = event.url;
        tab.title = event.title;
        tab.can_go_back = event.can_go_back;
        tab.can_go_forward = event.can_go_forward;
    });
    if (same_document) history_.record_visit(id, event.url);
}

void Browser::on_page_fullscreen(TabId id, bool entered) {
    bool changed = false;
    bool refused = false;
    std::optional<std::string> window_label;
    {
        auto state = registry_.lock();
        const auto place = state->tab_strip_of(id);
        auto* window = place ? state->find_window(place->first) : nullptr;
        if (window) window_label = window->label;
        if (entered) {
            if (window && window->shown && state->window_active_tab(window->label) == id) {
                changed = window->fullscreen_tab != id;
                window->fullscreen_tab = id;
            } else {
                refused = true;
            }
        } else if (window && window->fullscreen_tab == id) {
            window->fullscreen_tab.reset();
            changed = true;
        }
    }
    if (refused) {
        // Only the page that the user sees may fill the screen.
        pages_.leave_fullscreen(tab_page_label(id));
        return;
    }
    // The engine takes the window out of fullscreen with the page; the window's own wish for it stands.
    if (!entered && window_label && interface_wants_fullscreen(*window_label))
        set_window_fullscreen(*window_label, true);
    if (!changed) return;
    layout_window();
    pool_.spawn([this](std::stop_token stop) {
        for (auto wait : fullscreen_relayouts) {
            if (!sleep_for(wait, stop)) return;
            layout_window();
        }
    });
}

void Browser::exit_page_fullscreen(TabId id) {
    std::string label;
    {
        auto state = registry_.lock();
        auto window = std::ranges::find(state->windows, std::optional(id), &WindowEntry::fullscreen_tab);
        if (window == state->windows.end()) return;
        window->fullscreen_tab.reset();
        label = window->label;
    }
    pages_.leave_fullscreen(tab_page_label(id));
    if (!interface_wants_fullscreen(label)) set_window_fullscreen(label, false);
}

bool Browser::interface_wants_fullscreen(const std::string& window) {
    std::lock_guard lock(fullscreen_mutex_);
    return shell_fullscreen_windows_.contains(window);
}

void Browser::set_window_fullscreen(const std::string& window, bool on) {
    desktop_windows_.perform(window, on ? platform::WindowAction::Fullscreen : platform::WindowAction::LeaveFullscreen);
}

void Browser::set_fullscreen_by_interface(const std::string& window, bool on) {
    {
        std::lock_guard lock(fullscreen_mutex_);
        if (on) {
            shell_fullscreen_windows_.insert(window);
        } else {
            shell_fullscreen_windows_.erase(window);
        }
    }
    if (on) return set_window_fullscreen(window, true);
    std::optional<TabId> page_fullscreen;
    {
        auto state = registry_.lock();
        if (const auto* entry = state->find_window(window)) page_fullscreen = entry->fullscreen_tab;
    }
    if (page_fullscreen) exit_page_fullscreen(*page_fullscreen);
    set_window_fullscreen(window, false);
    layout_window();
}

void Browser::forget_window_fullscreen(const std::string& window) {
    std::lock_guard lock(fullscreen_mutex_);
    shell_fullscreen_windows_.erase(window);
}

std::optional<TabId> Browser::focus_target(const std::string& window) {
    auto state = registry_.lock();
    const auto* entry = state->find_window(window);
    if (!entry || !entry->shown) return std::nullopt;
    const auto active = state->window_active_tab(window);
    if (!active) return std::nullopt;
    const auto* tab = state->find_tab(*active);
    if (!tab || tab->crashed || tab->unreachable || tab->blank || tab->asleep) return std::nullopt;
    if (!entry->rect && entry->fullscreen_tab != active) return std::nullopt;
    return active;
}

void Browser::on_page_focused(TabId id) {
    std::string window;
    {
        auto state = registry_.lock();
        auto place = state->tab_strip_of(id);
        if (!place) return;
        window = place->first;
    }
    {
        std::lock_guard lock(focus_mutex_);
        auto& memory = window_focus_memory_[window];
        memory.focused_tab = id;
        memory.restore_tab.reset();
    }
    // A page that is not the window's focus target gives the keyboard back.
    pool_.spawn([this, id, window](std::stop_token) {
        const auto target = focus_target(window);
        if (target == id) return;
        std::optional<TabId> active;
        {
            auto state = registry_.lock();
            active = state->window_active_tab(window);
        }
        focus_active_tab(window, target, active);
    });
}

void Browser::focus_active_tab(const std::string& window, std::optional<TabId> target, std::optional<TabId> active) {
    enum class Give { Nothing, Page, Shell };
    Give give = Give::Nothing;
    {
        // The shell's focus stays inside our own window: a window in the background keeps it until it is raised,
        // so every window counts as the foreground one here.
        std::lock_guard lock(focus_mutex_);
        auto& memory = window_focus_memory_[window];
        const bool same_active = memory.seen_active == active;
        memory.seen_active = active;
        if (const auto focused = memory.focused_tab) {
            if (target && focused == target) {
                give = Give::Nothing;
            } else if (!target && active && focused == active) {
                memory.restore_tab = active;
                memory.focused_tab.reset();
                give = Give::Shell;
            } else if (target) {
                memory.focused_tab = target;
                memory.restore_tab.reset();
                give = Give::Page;
            } else {
                memory.focused_tab.reset();
                give = Give::Shell;
            }
        } else if (target && (!same_active || memory.restore_tab)) {
            memory.focused_tab = target;
            memory.restore_tab.reset();
            give = Give::Page;
        }
    }
    if (give == Give::Shell) pages_.focus_window_page(window);
    if (give == Give::Page && pages_.has_page(tab_page_label(*target))) {
        pages_.focus(tab_page_label(*target));
    }
}

void Browser::focus_page(const std::string& window) {
    const auto target = focus_target(window);
    if (!target || !pages_.has_page(tab_page_label(*target))) return;
    {
        std::lock_guard lock(focus_mutex_);
        auto& memory = window_focus_memory_[window];
        memory.focused_tab = target;
        memory.restore_tab.reset();
    }
    pages_.focus(tab_page_label(*target));
}

void Browser::on_page_focus_lost(TabId id) {
    // The page gave the keyboard to our bars: nothing is to give it back to the page when the page area comes back.
    std::lock_guard lock(focus_mutex_);
    for (auto& [window, memory] : window_focus_memory_) {
        if (memory.focused_tab == id) memory.focused_tab.reset();
    }
}

void Browser::forget_tab_focus(TabId id) {
    std::lock_guard lock(focus_mutex_);
    for (auto& [window, memory] : window_focus_memory_) {
        if (memory.focused_tab == id) memory.focused_tab.reset();
        if (memory.restore_tab == id) memory.restore_tab.reset();
    }
}

void Browser::forget_window_focus(const std::string& window) {
    std::lock_guard lock(focus_mutex_);
    auto& memory = window_focus_memory_[window];
    memory.focused_tab.reset();
    memory.restore_tab.reset();
}

void register_page_listener_commands(CommandTable& table, Browser& browser, platform::TabPages& pages) {
    table.sync("browser_focus_shell", {}, [&](CallingWindow caller) -> Status {
        auto window = TRY(check_browser_window_label(caller));
        browser.forget_window_focus(window);
        pages.focus_window_page(window);
        return {};
    });
    table.sync("browser_set_fullscreen", {"on"}, [&](bool on, CallingWindow caller) -> Status {
        browser.set_fullscreen_by_interface(TRY(check_browser_window_label(caller)), on);
        return {};
    });
    table.sync("browser_focus_page", {}, [&](CallingWindow caller) -> Status {
        browser.focus_page(TRY(check_browser_window_label(caller)));
        return {};
    });
}

}  // namespace tavik::browser
