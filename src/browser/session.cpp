#include "browser/session.h"

#include "base/log.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
/// Changes that come while a save waits go into it.
constexpr Duration save_delay = 800ms;

std::optional<uint64_t> index_where(const auto& items, auto matches) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (matches(items[i])) return i;
    }
    return std::nullopt;
}

bool can_open(const SavedTab& tab) {
    return tab.url.empty() || net::Url::parse(tab.url).has_value();
}

std::string known_color(const std::string& color) {
    const bool listed = std::ranges::find(group_colors, color) != group_colors.end();
    return listed ? color : std::string(group_colors.front());
}

}  // namespace

bool restore_tabs_enabled(const store::Settings& settings) {
    return settings.get_or(restore_tabs_key, "true") != "false";
}

SavedEnv save_strip(const TabStrip& strip) {
    SavedEnv saved{.id = strip.env};
    if (strip.active)
        saved.active = index_where(strip.tabs, [&](const TabInfo& tab) { return tab.id == strip.active; });
    for (const auto& tab : strip.tabs) {
        std::optional<uint64_t> group;
        if (tab.group) group = index_where(strip.groups, [&](const TabGroup& entry) { return entry.id == tab.group; });
        saved.tabs.push_back({.url = tab.url, .title = tab.title, .pinned = tab.pinned, .group = group});
    }
    for (const auto& group : strip.groups) {
        saved.groups.push_back({.title = group.title, .color = group.color, .collapsed = group.collapsed});
    }
    return saved;
}

std::optional<SavedSession> capture_session(const TabsState& state) {
    if (state.incognito) return std::nullopt;
    const auto& main = state.windows.front();
    SavedSession session{.current = is_temp_env(main.env) ? main.last_env : main.env};
    for (const auto& strip : state.strips) {
        if (strip.window == main_window && !is_temp_env(strip.env) && !strip.tabs.empty()) {
            session.envs.push_back(save_strip(strip));
        }
    }
    for (size_t i = 1; i < state.windows.size(); ++i) {
        const auto& window = state.windows[i];
        if (is_temp_env(window.env)) continue;
        const auto strip = std::ranges::find_if(state.strips, [&](const TabStrip& entry) {
            return entry.window == window.label && entry.env == window.env;
        });
        if (strip == state.strips.end() || strip->tabs.empty()) continue;
        session.windows.push_back({.tabs = save_strip(*strip), .place = window.place});
    }
    return session;
}

bool is_known_env(const std::set<std::string>& known, std::string_view env) {
    return env == default_env || known.contains(std::string(env));
}

bool rebuild_strip(TabsState& state, const std::string& window, const SavedEnv& saved) {
    // Each kept tab with its place in the saved list, pinned ones first and each kind in its saved order.
    std::vector<std::pair<size_t, const SavedTab*>> kept;
    for (size_t i = 0; i < saved.tabs.size(); ++i) {
        if (can_open(saved.tabs[i])) kept.emplace_back(i, &saved.tabs[i]);
    }
    if (kept.empty()) return false;
    std::stable_partition(kept.begin(), kept.end(), [](const auto& entry) { return entry.second->pinned; });

    std::vector<TabGroup> groups;
    for (const auto& group : saved.groups) {
        groups.push_back({.id = state.take_id(),
                          .env = saved.id,
                          .window = window,
                          .title = group.title,
                          .color = known_color(group.color),
                          .collapsed = group.collapsed});
    }

    std::vector<TabInfo> tabs;
    std::optional<TabId> active;
    for (const auto& [position, tab] : kept) {
        std::optional<TabId> group;
        if (tab->group && *tab->group < groups.size()) group = groups[*tab->group].id;
        tabs.push_back({.id = state.take_id(),
                        .env = saved.id,
                        .window = window,
                        .url = tab->url,
                        .title = tab->title,
                        .pinned = tab->pinned,
                        .blank = tab->url.empty(),
                        .asleep = !tab->url.empty(),
                        .group = group});
        if (saved.active == position) active = tabs.back().id;
    }

    auto& strip = state.tab_strip_entry(window, saved.id);
    strip.active = active ? active : tabs.front().id;
    strip.tabs = std::move(tabs);
    strip.groups = std::move(groups);
    normalize_groups(strip);
    return true;
}

RestoredSession apply_session(TabsState& state, const SavedSession& saved, const std::set<std::string>& known,
                              const std::function<std::string()>& next_label) {
    for (const auto& env : saved.envs) {
        if (is_known_env(known, env.id)) rebuild_strip(state, std::string(main_window), env);
    }
    for (const auto& window : saved.windows) {
        if (!is_known_env(known, window.tabs.id)) continue;
        auto entry = new_window_entry(next_label(), window.tabs.id);
        entry.place = window.place;
        const auto label = entry.label;
        state.windows.push_back(std::move(entry));
        if (!rebuild_strip(state, label, window.tabs)) state.windows.pop_back();
    }

    auto& main = state.windows.front();
    if (const auto* strip = state.find_strip(main_window, saved.current); strip && !strip->tabs.empty()) {
        main.env = saved.current;
        main.last_env = saved.current;
    }

    RestoredSession restored{.windows = state.windows.size() - 1};
    for (const auto& strip : state.strips) restored.tabs += strip.tabs.size();
    return restored;
}

Status Session::save() {
    if (!save_enabled_ || !restore_tabs_enabled(settings_)) return {};
    const auto session = capture_session(*registry_.lock());
    if (!session) return {};
    std::string text;
    try {
        text = dump_record(*session);
    } catch (const std::exception& error) {
        logger.warn("[browser] 标签记录序列化失败: {}", error.what());
        return custom_error("标签记录序列化失败: {}", error.what());
    }
    if (auto stored = settings_.set(session_key, text); !stored) {
        logger.warn("[browser] 保存标签记录失败: {}", stored.error().text);
        return stored;
    }
    return {};
}

void Session::restore() {
    restore_saved_tabs();
    save_enabled_ = true;
}

void Session::restore_saved_tabs() {
    auto& settings = settings_;
    if (!restore_tabs_enabled(settings)) {
        (void)settings.soft_delete(session_key);
        return;
    }
    const auto text = settings.get(session_key);
    if (!text || !*text) return;
    const auto saved = parse_record<SavedSession>(**text);
    if (!saved) {
        logger.warn("[browser] 上次的标签记录读不懂，跳过恢复: {}", saved.error().text);
        return;
    }

    std::set<std::string> known;
    if (const auto envs = environments_.list()) {
        for (const auto& env : *envs) known.insert(env.id);
    }
    const auto restored = apply_session(*registry_.lock(), *saved, known, next_window_label_);
    if (restored.windows > 0) windows_to_restore_ = true;
    logger.info("[browser] 恢复上次的标签 {} 个（均休眠，切到时加载），独立窗口 {} 个（主窗口出来后再开）",
                restored.tabs, restored.windows);
}

void Session::schedule_save() {
    if (!save_enabled_ || save_pending_.exchange(true)) return;
    const bool spawned = pool_.spawn([this](std::stop_token stop) {
        const bool waited = sleep_for(save_delay, stop);
        save_pending_ = false;
        // At exit the session is saved on the way out, not here.
        if (!waited) return;
        if (auto saved = save(); !saved) logger.warn("[browser] 保存浏览会话失败: {}", saved.error());
    });
    if (!spawned) save_pending_ = false;
}

}  // namespace tavik::browser
