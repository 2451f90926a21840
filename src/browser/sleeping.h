#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "browser/registry.h"
#include "browser/tab.h"
#include "store/settings.h"

// Tabs out of sight give back their pages after a while, sooner when the machine runs short of memory.
namespace tavik::browser {

inline constexpr std::string_view auto_sleep_key = "browser.auto_sleep_minutes";
inline constexpr Duration sleep_tick = 60s;
inline constexpr int64_t default_sleep_minutes = 30;

/// How long a tab stays out of sight before it sleeps: none when sleeping is off ("0"). An absent or unreadable
/// setting means the default; with memory short, a tick out of sight is enough.
std::optional<Duration> sleep_after(const std::optional<std::string>& minutes, bool memory_short);

/// Less than a tenth of the memory is available, by `/proc/meminfo`'s words.
bool memory_is_short(std::string_view meminfo);

/// What putting tabs to sleep asks of the tabs' side: their pages closed, and the snapshot sent.
class SleepingTabs {
public:
    /// Closes the pages of these tabs; those that have none are skipped.
    virtual void close_tab_webviews(const std::vector<TabId>& ids) = 0;
    virtual void emit_tabs_changed() = 0;

protected:
    ~SleepingTabs() = default;
};

/// The round that puts idle tabs to sleep. It marks them asleep in the registry and keeps on each tab when it last
/// found it live.
class TabSleeping {
public:
    TabSleeping(const store::Settings& settings, const Clock& clock, TabRegistry& registry, TabTable& tabs,
                SleepingTabs& tab_side);
    TabSleeping(const TabSleeping&) = delete;

    /// Every minute: idle tabs give back their pages, as `browser.auto_sleep_minutes` says.
    void start(Scheduler& scheduler);
    /// Closes the pages of the tabs that have been out of sight longer than allowed; the ids put to sleep.
    std::vector<TabId> sleep_idle_tabs();

private:
    const store::Settings& settings_;
    const Clock& clock_;
    TabRegistry& registry_;
    TabTable& tabs_;
    SleepingTabs& tab_side_;
};

}  // namespace tavik::browser
