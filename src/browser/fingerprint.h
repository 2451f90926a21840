#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

// What an environment's fingerprint settings ask the pages to show.
namespace tavik::browser {

struct FingerprintPreset {
    std::optional<std::string> language;
    std::optional<std::string> time_zone;
    /// 1 to 64.
    std::optional<unsigned> cpu_cores;
    bool mac = false;
    bool block_webrtc = true;
    bool canvas_noise = true;
    bool operator==(const FingerprintPreset&) const = default;
};

/// Never fails: a missing or unreadable key takes the automatic value.
FingerprintPreset parse_fingerprint_preset(const Json& fingerprint);
/// The fingerprint column of an environment's row as stored. Text that is no JSON object can't say what the
/// environment must show, so it is an error and never "no fingerprint".
Result<FingerprintPreset> read_fingerprint_column(std::string_view stored);

/// A short code that tells two environments' seeds apart at a glance: "1A47-E90B".
std::optional<std::string> fingerprint_seed_code(const std::optional<std::string>& text);

}  // namespace tavik::browser
