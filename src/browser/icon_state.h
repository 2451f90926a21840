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

/// What the favicons keep of a tab.
struct IconState {
    /// The icon that the tab's page showed last, if it showed one.
    std::optional<LiveIcon> live;

    /// The strip shows a sleeping or crashed tab with its page's last icon: it stays until another page shows one.
    void page_closed() {}
};

}  // namespace tavik::browser
