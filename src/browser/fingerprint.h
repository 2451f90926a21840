#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
/// As the settings form holds it, before it is saved: a value outside a key's choices is refused and named.
Result<FingerprintPreset> check_fingerprint_preset(const Json& fingerprint);

/// A short code that tells two environments' seeds apart at a glance: "1A47-E90B".
std::optional<std::string> fingerprint_seed_code(const std::optional<std::string>& text);
/// What an environment's noise is drawn from: the same for every page of it, another for another environment.
uint32_t fingerprint_seed(std::string_view env);

// Identity: the country an exit stands in, and what the pages show of the machine.

/// A country that exits commonly stand in, with its most used time zone and language.
struct ExitCountry {
    std::string_view code;       ///< ISO 3166 alpha-2, upper case
    std::string_view time_zone;  ///< IANA
    std::string_view language;   ///< BCP 47
};
std::span<const ExitCountry> exit_countries();
/// Case aside; none for a country that isn't listed.
const ExitCountry* find_exit_country(std::string_view code);

/// The preset's own language, else the exit country's; none keeps the engine's.
std::optional<std::string> fingerprint_language(const FingerprintPreset& preset,
                                                const std::optional<std::string>& exit_country);
/// The preset's own zone, else the city-level zone of the exit, else its country's usual one; none keeps the
/// machine's.
std::optional<std::string> fingerprint_time_zone(const FingerprintPreset& preset,
                                                 const std::optional<std::string>& exit_zone,
                                                 const std::optional<std::string>& exit_country);

/// "Win32" or "MacIntel", as `navigator.platform` says it on that system.
std::string_view navigator_platform(bool mac);
/// The engine's own user agent with its platform part telling the preset's system instead; the engine's name and
/// version stay, since the pages meet that engine whatever the text claims.
std::string ua_for_platform(bool mac, std::string_view engine_user_agent);
/// The version after "Chrome/" and its major number, or none.
std::optional<std::pair<std::string, unsigned>> fp_chrome_version(std::string_view user_agent);

/// What the page script puts in place in the page and in each of its frames.
struct PageIdentity {
    uint32_t seed = 0;
    std::string platform;
    unsigned cores = 1;
    bool canvas_noise = true;
    /// The default of the page's formatting of dates, numbers and text; none: the engine's.
    std::optional<std::string> locale;
};
/// A script for the page's own world, run at the start of every document and frame.
std::string identity_page_script(const PageIdentity& identity);

}  // namespace tavik::browser
