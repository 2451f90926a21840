/*
 * Keeps the history's age limit in the settings as decimal text.
 */
#include "mqtt/retention.h"

#include "base/text.h"

namespace tavik::mqtt {
namespace {

constexpr std::string_view retention_key = "mqtt.retention_days";
constexpr int64_t default_days = 7;
constexpr int64_t longest_days = 3650;

}  // namespace

int64_t retention_days(const store::Settings& settings) {
    // Text that is no number gives 7; a number is returned as stored, without clamping.
    return parse_number<int64_t>(settings.get_or(retention_key, "")).value_or(default_days);
}

Status set_retention_days(store::Settings& settings, int64_t days) {
    // 5000 is stored as 3650, and -2 as 0.
    return settings.set(retention_key, std::to_string(std::clamp<int64_t>(days, 0, longest_days)));
}

}  // namespace tavik::mqtt
