#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/tab_pages.h"

namespace tavik::platform {

/// What a page feature asks of the pages and profiles that `WebKitTabPages` holds. Asked on the main loop only.
class PageViews {
public:
    virtual ~PageViews() = default;

    /// Null when the label has no page.
    virtual WebKitWebView* view_of(const std::string& label) = 0;
    /// The page that shows the view; empty for a view of no page.
    virtual std::string label_of(WebKitWebView* view) = 0;
    /// The label of the tab page that the window's page area shows, not a popup; empty when it shows none.
    virtual std::string shown_tab_page(const std::string& window) = 0;
    /// The open profile of the environment; null when it isn't open.
    virtual const WebProfile* profile_of(const std::string& env) = 0;
    virtual WebKitWebContext* context_of(const std::string& env) = 0;
    /// Of every open profile.
    virtual std::vector<WebKitWebContext*> contexts() = 0;
};

}  // namespace tavik::platform
