#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/record.h"
#include "base/result.h"
#include "browser/environments.h"
#include "browser/fingerprint.h"
#include "platform/tab_pages.h"

// The rules that decide how a tab's page is made: pure, so that they can be tested alone.
namespace tavik::browser {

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
