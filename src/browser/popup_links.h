#pragma once

#include <optional>
#include <string>

#include "browser/records.h"

namespace tavik::browser {

/// What the page features and passwords ask of the popups and of the links that open in new tabs.
class PopupLinks {
public:
    /// The tab whose page opened the popup with this page label.
    virtual std::optional<TabId> popup_opener(const std::string& popup) = 0;
    /// The page said that the user opened this link behind the current tab.
    virtual void note_background_link(TabId tab, const std::string& url) = 0;
    /// A new tab next to `opener`, opened in a task of its own; a failure is only logged.
    virtual void spawn_open_in_new_tab(std::string url, TabId opener, bool foreground) = 0;

protected:
    ~PopupLinks() = default;
};

}  // namespace tavik::browser
