#pragma once

#include <optional>
#include <string>

#include "base/clock.h"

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

}  // namespace tavik::browser
