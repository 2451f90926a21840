#include "browser/page_focus.h"

#include "browser/pages.h"

namespace tavik::browser {
namespace {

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

PageFocus::PageFocus(TabRegistry& registry, platform::TabPages& pages, platform::Windows& windows, const Events& events,
                     TaskPool& pool, PagesLayout& layout)
    : registry_(registry), pages_(pages), windows_(windows), events_(events), pool_(pool), layout_(layout) {
    page_listening_ = pages_.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
    key_answering_ = pages_.handle_key.set([this](const platform::PageKeyPress& press) { return on_page_key(press); });
}

void PageFocus::on_page_event(const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    const auto tab = tab_of_page_label(event.label);
    if (!tab) return;
    switch (event.kind) {
        case Kind::FullscreenEntered:
        case Kind::FullscreenLeft:
            return on_page_fullscreen(*tab, event.kind == Kind::FullscreenEntered);
        case Kind::Focused:
            return on_page_focused(*tab);
        case Kind::FocusLost:
            return on_page_focus_lost(*tab);
        default:
            return;
    }
}

bool PageFocus::on_page_key(const platform::PageKeyPress& press) {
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

void PageFocus::on_page_fullscreen(TabId id, bool entered) {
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
    layout_.layout_window();
    pool_.spawn([this](std::stop_token stop) {
        for (auto wait : fullscreen_relayouts) {
            if (!sleep_for(wait, stop)) return;
            layout_.layout_window();
        }
    });
}

void PageFocus::exit_page_fullscreen(TabId id) {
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

bool PageFocus::interface_wants_fullscreen(const std::string& window) {
    std::lock_guard lock(fullscreen_mutex_);
    return shell_fullscreen_windows_.contains(window);
}

void PageFocus::set_window_fullscreen(const std::string& window, bool on) {
    windows_.perform(window, on ? platform::WindowAction::Fullscreen : platform::WindowAction::LeaveFullscreen);
}

void PageFocus::set_fullscreen_by_interface(const std::string& window, bool on) {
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
    layout_.layout_window();
}

void PageFocus::forget_window_fullscreen(const std::string& window) {
    std::lock_guard lock(fullscreen_mutex_);
    shell_fullscreen_windows_.erase(window);
}

std::optional<TabId> PageFocus::focus_target(const std::string& window) {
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

void PageFocus::on_page_focused(TabId id) {
    std::string window;
    {
        auto state = registry_.lock();
        auto place = state->tab_strip_of(id);
        if (!place) return;
        window = place->first;
    }
    remember_focus(window, id);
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

void PageFocus::focus_active_tab(const std::string& window, std::optional<TabId> target, std::optional<TabId> active) {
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

void PageFocus::focus_page(const std::string& window) {
    const auto target = focus_target(window);
    if (!target || !pages_.has_page(tab_page_label(*target))) return;
    remember_focus(window, *target);
    pages_.focus(tab_page_label(*target));
}

void PageFocus::remember_focus(const std::string& window, TabId id) {
    std::lock_guard lock(focus_mutex_);
    auto& memory = window_focus_memory_[window];
    memory.focused_tab = id;
    memory.restore_tab.reset();
}

void PageFocus::focus_window_page(const std::string& window) {
    forget_window_focus(window);
    pages_.focus_window_page(window);
}

void PageFocus::on_page_focus_lost(TabId id) {
    // The page gave the keyboard to our bars: nothing is to give it back to the page when the page area comes back.
    std::lock_guard lock(focus_mutex_);
    for (auto& [window, memory] : window_focus_memory_) {
        if (memory.focused_tab == id) memory.focused_tab.reset();
    }
}

void PageFocus::forget_tab_focus(TabId id) {
    std::lock_guard lock(focus_mutex_);
    for (auto& [window, memory] : window_focus_memory_) {
        if (memory.focused_tab == id) memory.focused_tab.reset();
        if (memory.restore_tab == id) memory.restore_tab.reset();
    }
}

void PageFocus::forget_window_focus(const std::string& window) {
    std::lock_guard lock(focus_mutex_);
    auto& memory = window_focus_memory_[window];
    memory.focused_tab.reset();
    memory.restore_tab.reset();
}

void register_page_focus_commands(CommandTable& table, PageFocus& focus) {
    table.sync("browser_focus_shell", {}, [&](CallingWindow caller) -> Status {
        focus.focus_window_page(TRY(check_browser_window_label(caller)));
        return {};
    });
    table.sync("browser_set_fullscreen", {"on"}, [&](bool on, CallingWindow caller) -> Status {
        focus.set_fullscreen_by_interface(TRY(check_browser_window_label(caller)), on);
        return {};
    });
    table.sync("browser_focus_page", {}, [&](CallingWindow caller) -> Status {
        focus.focus_page(TRY(check_browser_window_label(caller)));
        return {};
    });
}

}  // namespace tavik::browser
