#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"

namespace tavik::browser {

/// What a tab's new icon gave: its host and site keys, the icon as a `data:` address, and whether it was stored.
struct LiveIcon {
    uint64_t tab_id = 0;
    std::optional<std::string> host;
    std::optional<std::string> site;
    std::optional<std::string> icon;
    bool saved = false;
};
TAVIK_RECORD(LiveIcon, tab_id, host, site, icon, saved)

}  // namespace tavik::browser
