#pragma once

#include <map>
#include <mutex>

#include "base/signals.h"
#include "browser/page_features/page_tabs.h"
#include "commands/events.h"
#include "platform/page_zoom.h"
#include "store/settings.h"

namespace tavik::browser {

/// The host that zoom is kept for: without a leading "www.".
std::string zoom_host(std::string_view url);
/// Into 0.25 … 5; 1 for what is no number.
double clamp_zoom(double factor);
/// The zoom kept per host, as `browser.zoom` holds it; what is no host and factor is left out.
std::map<std::string, double> read_zoom_map(std::string_view stored);

/// Zoom per site: what the user zoomed a host to is kept, and each page of that host shows at it.
class SiteZoom {
public:
    SiteZoom(platform::PageZoomLevels& engine, store::Settings& settings, const Events& events, PageTabs& tabs);

    std::map<std::string, double> zoom_list();
    /// False when the window has no page to reset.
    bool reset_zoom(const std::string& window);
    /// The tab's page shows `url` now, at its host's zoom.
    void page_shown(TabId tab, const std::string& url);

private:
    void on_zoom_changed(const platform::PageZoom& zoom);
    void load_zoom();
    void save_zoom();
    /// The tab's page shows this host now; a tab that is gone keeps nothing.
    void keep_host(TabId tab, const std::string& host);

    platform::PageZoomLevels& engine_;
    store::Settings& settings_;
    const Events& events_;
    PageTabs& tabs_;

    std::mutex mutex_;
    std::map<std::string, double> zoom_;
    Connection zoom_listening_;
};

}  // namespace tavik::browser
