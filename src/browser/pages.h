#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "platform/tab_pages.h"

// The rules that decide how a tab's page is made and what it may open: pure, so that they can be tested alone.
namespace tavik::browser {

/// What an environment's stored fingerprint asks for; a missing key is the automatic value.
struct FingerprintPreset {
    std::optional<std::string> language;
    std::optional<std::string> time_zone;
    std::optional<int> cpu_cores;
    bool mac = false;
    bool block_webrtc = true;
    bool canvas_noise = true;
    bool operator==(const FingerprintPreset&) const = default;
};

FingerprintPreset parse_fingerprint_preset(const Json& fingerprint);
/// The fingerprint column of an environment's row as stored. Text that is no JSON object can't say what the
/// environment must show, so it is an error and never "no fingerprint".
Result<FingerprintPreset> read_fingerprint_column(std::string_view stored);

/// An IANA time zone name as an IP-information service answers it, trimmed; none for anything else.
std::optional<std::string> exit_time_zone_name(std::string_view answer);

/// Where a saved or temporary environment keeps its site data, below the application's data folder; none for an id
/// that could leave it. `default` has folders of its own (`default_data_dir`).
std::optional<std::filesystem::path> env_data_dir(const std::filesystem::path& app_data, std::string_view env);
std::filesystem::path default_data_dir(const std::filesystem::path& app_data, bool incognito);

/// What a page may open in a new window or tab by itself: the web, an empty page, and blobs of its own origin.
/// `opener_url` is the address of the asking page.
bool page_may_open(std::string_view url, std::string_view opener_url);

/// What a key pressed in a tab's page asks of the browser's own interface; none leaves it to the page.
std::optional<std::string_view> shortcut_action(const platform::PageKeyPress& press);

/// Sent as `browser://shortcut`: the window's interface does the action.
struct ShortcutPayload {
    std::string window;
    std::string action;
};
TAVIK_RECORD(ShortcutPayload, window, action)

/// Only web addresses of sensible length go into the history.
bool is_recordable_url(std::string_view url);

}  // namespace tavik::browser
