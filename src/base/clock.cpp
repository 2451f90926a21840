/*
 * Reads the system clocks in milliseconds, formats Unix seconds through strftime and parses RFC
 * 3339 text back into Unix seconds. The parser checks the shape of the text first, since the digit
 * reader relies on it, and the ranges of the fields afterwards.
 */
#include "base/clock.h"

#include <algorithm>
#include <ctime>

#include "base/text.h"

namespace tavik {
namespace {

Duration read_clock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) +
           std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(now.tv_nsec));
}

// `break_down` is gmtime_r or localtime_r, which return null when the year does not fit. Text that
// needs more than the 128 bytes, terminator included, comes out empty, as strftime then returns 0.
std::optional<std::string> format_time(time_t time, const char* pattern, tm* (*break_down)(const time_t*, tm*)) {
    tm fields{};
    if (!break_down(&time, &fields)) return std::nullopt;
    char text[128];
    return std::string(text, strftime(text, sizeof text, pattern, &fields));
}

/// Whether the text starts like `shape`, in which "0" stands for any digit.
bool has_shape(std::string_view text, std::string_view shape) {
    return std::ranges::equal(text.substr(0, shape.size()), shape,
                              [](char c, char wanted) { return wanted == '0' ? is_ascii_digit(c) : c == wanted; });
}

// The result is dereferenced untested, so callers must have matched these places with has_shape
// before.
int digits_at(std::string_view text, size_t offset, size_t count = 2) {
    return *parse_number<int>(text.substr(offset, count));
}

std::optional<std::chrono::minutes> parse_utc_offset(std::string_view text) {
    if (text == "Z" || text == "z") return 0min;
    if (text.size() != 6 || !contains("+-", text[0]) || !has_shape(text.substr(1), "00:00")) return std::nullopt;
    if (digits_at(text, 1) > 23 || digits_at(text, 4) > 59) return std::nullopt;
    // "-05:30" gives 5 * 60 + 30 = 330 minutes, negated as a whole to -330.
    const auto offset = digits_at(text, 1) * 60min + digits_at(text, 4) * 1min;
    return text[0] == '-' ? -offset : offset;
}

}  // namespace

int64_t SystemClock::unix_millis() const {
    return std::max<int64_t>(read_clock(CLOCK_REALTIME).count(), 0);
}

Duration SystemClock::uptime() const {
    return read_clock(CLOCK_BOOTTIME);
}

std::optional<std::string> format_utc(int64_t unix_seconds, const char* pattern) {
    return format_time(unix_seconds, pattern, gmtime_r);
}

std::optional<std::string> format_local(int64_t unix_seconds, const char* pattern) {
    return format_time(unix_seconds, pattern, localtime_r);
}

std::string format_unix_time(int64_t unix_seconds) {
    return format_local(unix_seconds, "%Y-%m-%d %H:%M:%S").value_or("ts=" + std::to_string(unix_seconds));
}

std::optional<int64_t> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    // Date and time take 19 characters and the offset at least one, so the length test also covers
    // the fixed positions read below.
    if (text.size() < 20 || !has_shape(text, "0000-00-00") || !contains("Tt ", text[10]) ||
        !has_shape(text.substr(11), "00:00:00")) {
        return std::nullopt;
    }
    const auto date = year(digits_at(text, 0, 4)) / digits_at(text, 5) / digits_at(text, 8);
    const hours hour(digits_at(text, 11));
    const minutes minute(digits_at(text, 14));
    const seconds second(digits_at(text, 17));

    auto rest = text.substr(19);
    // A fraction needs a digit after its point; otherwise the point stays in `rest` and the offset
    // parser refuses it.
    if (has_shape(rest, ".0")) rest = strip_start(rest.substr(1), "0123456789");
    const auto offset = parse_utc_offset(rest);
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (!offset || !date.ok() || hour > 23h || minute > 59min || second > 60s) return std::nullopt;
    // The offset is subtracted to reach UTC: 08:30 at +08:00 is 00:30.
    return (sys_days(date) + hour + minute + second - *offset).time_since_epoch().count();
}

}  // namespace tavik
