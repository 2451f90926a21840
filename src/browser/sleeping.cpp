/*
 * Puts tabs to sleep once they have been out of sight long enough. A round turns the setting and
 * the memory table into a limit, then walks the strips under the registry's lock and compares the
 * time kept on a live tab with the clock. Tabs past the limit are marked asleep during the walk;
 * their pages are closed and the change is sent only after the lock is released.
 */
#include "browser/sleeping.h"

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr uint64_t short_memory_share = 10;

bool system_memory_is_short() {
    const auto meminfo = read_text_file("/proc/meminfo");
    return meminfo && memory_is_short(*meminfo);
}

/// The tabs that their windows show now: each window's active tab of its current environment.
std::set<TabId> shown_tabs(const TabsState& state) {
    std::set<TabId> shown;
    for (const auto& window : state.windows) {
        if (const auto active = state.window_active_tab(window.label)) shown.insert(*active);
    }
    return shown;
}

}  // namespace

std::optional<Duration> sleep_after(const std::optional<std::string>& minutes, bool memory_short) {
    int64_t value = default_sleep_minutes;
    if (minutes) {
        const auto text = trim(*minutes);
        int64_t parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole trimmed text must be a number of zero or more: "15" gives 15, while "15m" and
        // "-5" keep the default 30.
        if (error == std::errc() && end == text.data() + text.size() && parsed >= 0) value = parsed;
    }
    // Tested before memory, so sleeping that is turned off stays off even when memory is short.
    if (value == 0) return std::nullopt;
    if (memory_short) return sleep_tick;
    return std::chrono::duration_cast<Duration>(std::chrono::minutes(value));
}

bool memory_is_short(std::string_view meminfo) {
    const auto total = number_in_proc_table(meminfo, "MemTotal");
    const auto available = number_in_proc_table(meminfo, "MemAvailable");
    // With a total of 16000000, 1500000 available is short (15000000 < 16000000), while 1600000 is
    // not. A table without either number counts as enough memory.
    return total && available && *total > 0 && *available * short_memory_share < *total;
}

TabSleeping::TabSleeping(const store::Settings& settings, const Clock& clock, TabRegistry& registry, TabTable& tabs,
                         SleepingTabs& tab_side)
    : settings_(settings), clock_(clock), registry_(registry), tabs_(tabs), tab_side_(tab_side) {}

void TabSleeping::start(Scheduler& scheduler) {
    scheduler.every(0ms, sleep_tick, [this](std::stop_token) { sleep_idle_tabs(); });
}

std::vector<TabId> TabSleeping::sleep_idle_tabs() {
    const auto setting = settings_.get(auto_sleep_key);
    const auto limit = sleep_after(setting ? *setting : std::nullopt, system_memory_is_short());
    const auto now = clock_.uptime();

    std::vector<TabId> sleeping;
    {
        auto state = registry_.lock();
        const auto shown = shown_tabs(*state);
        for (auto& strip : state->strips) {
            for (auto& tab : strip.tabs) {
                if (tab.blank || tab.asleep) {
                    if (auto object = tabs_.find(tab.id))
                        object->sleep.with([](SleepState& s) { s.last_seen.reset(); });
                    continue;
                }
                const auto object = tabs_.open(tab.id, *state);
                object->sleep.with([&](SleepState& seen) {
                    // A tab met for the first time counts from now, and a shown one starts again.
                    // With a limit of 30 minutes, a tab last found shown at minute 5 sleeps in the
                    // round at minute 35.
                    auto since = seen.last_seen.value_or(now);
                    if (shown.contains(tab.id)) since = now;
                    // A page that plays sound or has crashed is left to the user.
                    const bool exempt = tab.audible || tab.crashed || tab.loading;
                    // An exempt tab keeps its old time, so it may sleep in the first round after
                    // its sound stops.
                    if (limit && !exempt && now - since >= *limit) {
                        tab.asleep = true;
                        sleeping.push_back(tab.id);
                        seen.last_seen.reset();
                        return;
                    }
                    seen.last_seen = since;
                });
            }
        }
    }
    if (sleeping.empty()) return sleeping;
    // Tab::open_page locks the registry while holding the page lock, so closing pages waits until
    // the registry is released here.
    tab_side_.close_tab_webviews(sleeping);
    logger.info("[browser] {} 个标签页休眠了，切到时再加载", sleeping.size());
    tab_side_.emit_tabs_changed();
    return sleeping;
}

}  // namespace tavik::browser
