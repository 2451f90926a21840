#pragma once

#include "browser/page_features/page_tabs.h"
#include "platform/page_tools.h"
#include "store/settings.h"

namespace tavik::browser {

enum class TrackingLevel { None, Basic, Balanced, Strict };
/// Byte for byte one of "none", "basic", "balanced", "strict".
std::optional<TrackingLevel> parse_tracking_level(std::string_view text);
std::string_view tracking_level_name(TrackingLevel level);

/// Snapshots and developer tools of the active page, tracking prevention and the switch of form autofill.
class PageTools {
public:
    PageTools(platform::PageTools& engine, store::Settings& settings, PageTabs& tabs);

    /// The active page of the window, as a PNG data address.
    Result<std::string> snapshot(const std::string& window);
    void open_developer_tools(const std::string& window);
    TrackingLevel tracking_level();
    Status set_tracking_level(const std::string& level);
    bool form_autofill();
    Status set_form_autofill(bool on);

private:
    platform::PageTools& engine_;
    store::Settings& settings_;
    PageTabs& tabs_;
};

}  // namespace tavik::browser
