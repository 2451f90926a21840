#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

inline constexpr int64_t seconds_per_day = 86'400;

/// Whatever depends on the time takes a clock, so that tests can move it.
class Clock {
public:
    virtual ~Clock() = default;

    /// The wall clock; 0 before 1970.
    virtual int64_t unix_millis() const = 0;
    /// Never goes back, and counts time spent in suspend.
    virtual Duration uptime() const = 0;

    int64_t unix_seconds() const { return unix_millis() / 1000; }
};

class SystemClock final : public Clock {
public:
    int64_t unix_millis() const override;
    Duration uptime() const override;
};

/// Formats with strftime's `pattern`; nothing for a time that no calendar holds.
std::optional<std::string> format_utc(int64_t unix_seconds, const char* pattern);
std::optional<std::string> format_local(int64_t unix_seconds, const char* pattern);
/// How answers show a time: local, as "2024-05-01 08:30:00", or "ts=<seconds>" for an impossible one.
std::string format_unix_time(int64_t unix_seconds);

/// Unix seconds of a time such as "2024-05-01T08:30:00.5+08:00"; fractions are dropped.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace tavik
