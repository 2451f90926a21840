#include "browser/registry.h"

#include <charconv>

namespace tavik::browser {
namespace {

constexpr std::string_view page_label_prefix = "tavik-browser-";

template <class Strip>
auto* find_in(Strip& strip, TabId id) {
    for (auto& tab : strip.tabs) {
        if (tab.id == id) return &tab;
    }
    return static_cast<decltype(&strip.tabs.front())>(nullptr);
}

}  // namespace

bool is_temp_env(std::string_view env) {
    return env.starts_with("temp-");
}

std::string tab_page_label(TabId id) {
    return std::string(page_label_prefix) + std::to_string(id);
}

std::optional<TabId> tab_of_page_label(std::string_view label) {
    if (!label.starts_with(page_label_prefix)) return std::nullopt;
    const auto digits = label.substr(page_label_prefix.size());
    TabId id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return id;
}

TabInfo* TabStrip::find_tab(TabId id) {
    return find_in(*this, id);
}

const TabInfo* TabStrip::find_tab(TabId id) const {
    return find_in(*this, id);
}

std::optional<size_t> TabStrip::index_of(TabId id) const {
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id == id) return i;
    }
    return std::nullopt;
}

TabGroup* TabStrip::find_group(TabId group) {
    for (auto& entry : groups) {
        if (entry.id == group) return &entry;
    }
    return nullptr;
}

size_t TabStrip::pinned_count() const {
    return static_cast<size_t>(std::ranges::count_if(tabs, [](const TabInfo& tab) { return tab.pinned; }));
}

TabStrip new_strip(std::string window, std::string env) {
    return {.env = std::move(env), .window = std::move(window)};
}

WindowEntry new_window_entry(std::string label, std::string env) {
    return {.label = std::move(label), .env = env, .last_env = env};
}

void normalize_groups(TabStrip& strip) {
    auto& tabs = strip.tabs;
    for (auto& tab : tabs) {
        if (tab.pinned) tab.group.reset();
    }

    // A tab between two of one group belongs to it.
    const size_t length = tabs.size();
    for (size_t i = 1; i + 1 < length; ++i) {
        if (tabs[i - 1].group && tabs[i - 1].group == tabs[i + 1].group) tabs[i].group = tabs[i - 1].group;
    }

    // One run per group: the longest, the leftmost of equals.
    for (const auto& group : strip.groups) {
        size_t best_start = 0;
        size_t best_length = 0;
        for (size_t i = 0; i < tabs.size();) {
            if (tabs[i].group != group.id) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < tabs.size() && tabs[end].group == group.id) ++end;
            if (end - i > best_length) {
                best_start = i;
                best_length = end - i;
            }
            i = end;
        }
        for (size_t i = 0; i < tabs.size(); ++i) {
            if (tabs[i].group == group.id && (i < best_start || i >= best_start + best_length)) tabs[i].group.reset();
        }
    }

    std::erase_if(strip.groups, [&](const TabGroup& group) {
        return std::ranges::none_of(tabs, [&](const TabInfo& tab) { return tab.group == group.id; });
    });

    if (!strip.active) return;
    if (const auto* active = strip.find_tab(*strip.active); active && active->group) {
        if (auto* group = strip.find_group(*active->group)) group->collapsed = false;
    }
}

TabsState TabsState::initial() {
    TabsState state;
    state.strips.push_back(new_strip(std::string(main_window), std::string(default_env)));
    state.windows.push_back(new_window_entry(std::string(main_window), std::string(default_env)));
    return state;
}

TabStrip* TabsState::find_strip(std::string_view window, std::string_view env) {
    for (auto& strip : strips) {
        if (strip.window == window && strip.env == env) return &strip;
    }
    return nullptr;
}

TabStrip& TabsState::tab_strip_entry(std::string_view window, std::string_view env) {
    if (auto* strip = find_strip(window, env)) return *strip;
    return strips.emplace_back(new_strip(std::string(window), std::string(env)));
}

WindowEntry* TabsState::find_window(std::string_view label) {
    for (auto& window : windows) {
        if (window.label == label) return &window;
    }
    return nullptr;
}

std::string TabsState::window_env(std::string_view label) const {
    for (const auto& window : windows) {
        if (window.label == label) return window.env;
    }
    return windows.front().env;
}

std::optional<TabId> TabsState::window_active_tab(std::string_view label) const {
    const auto window = std::ranges::find(windows, label, &WindowEntry::label);
    if (window == windows.end()) return std::nullopt;
    for (const auto& strip : strips) {
        if (strip.window == label && strip.env == window->env) return strip.active;
    }
    return std::nullopt;
}

bool TabsState::lists_temp_env(std::string_view env) const {
    return std::ranges::any_of(temp_envs, [&](const TempEnvInfo& temp) { return temp.id == env; });
}

bool TabsState::window_has_no_tabs(std::string_view label) const {
    return std::ranges::none_of(strips,
                                [&](const TabStrip& strip) { return strip.window == label && !strip.tabs.empty(); });
}

std::optional<std::pair<std::string, std::string>> TabsState::tab_strip_of(TabId id) const {
    for (const auto& strip : strips) {
        if (strip.find_tab(id)) return std::pair{strip.window, strip.env};
    }
    return std::nullopt;
}

std::optional<std::string> TabsState::tab_env_of(TabId id) const {
    auto place = tab_strip_of(id);
    if (!place) return std::nullopt;
    return std::move(place->second);
}

TabInfo* TabsState::find_tab(TabId id) {
    for (auto& strip : strips) {
        if (auto* tab = strip.find_tab(id)) return tab;
    }
    return nullptr;
}

const TabInfo* TabsState::find_tab(TabId id) const {
    for (const auto& strip : strips) {
        if (const auto* tab = strip.find_tab(id)) return tab;
    }
    return nullptr;
}

TabStrip* TabsState::strip_of_tab(TabId id) {
    for (auto& strip : strips) {
        if (strip.find_tab(id)) return &strip;
    }
    return nullptr;
}

std::optional<std::string> TabsState::history_env_of_tab(TabId id) const {
    auto env = tab_env_of(id);
    if (!env || is_temp_env(*env) || (*env == default_env && incognito)) return std::nullopt;
    return env;
}

WindowView TabsState::window_view(const WindowEntry& window) const {
    WindowView view{.label = window.label, .env = window.env};
    for (const auto& strip : strips) {
        if (strip.window != window.label || strip.env != window.env) continue;
        view.active = strip.active;
        view.closed_count = strip.closed.size();
    }
    return view;
}

std::vector<TabId> TabsState::live_tabs() const {
    std::vector<TabId> ids;
    for (const auto& strip : strips) {
        for (const auto& tab : strip.tabs) {
            if (is_live(tab)) ids.push_back(tab.id);
        }
    }
    return ids;
}

}  // namespace tavik::browser
