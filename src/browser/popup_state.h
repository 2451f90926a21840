#pragma once

#include <string>
#include <vector>

#include "base/clock.h"

namespace tavik::browser {

/// A link that the tab's page said the user opened behind the tab.
struct BackgroundLink {
    std::string url;
    Duration at{};
};

/// What popups and links opened in new tabs keep of the tab whose page asks for them.
struct PopupState {
    /// How many refused addresses of the tab's pages the log has had.
    size_t refusals_logged = 0;
    /// The page's recent reports of links opened behind the tab, oldest first.
    std::vector<BackgroundLink> background_links;

    /// The count is the tab's, and the log stays bounded across its pages; the links were the page's.
    void page_closed() { background_links.clear(); }
};

}  // namespace tavik::browser
