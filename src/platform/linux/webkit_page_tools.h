#pragma once

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/page_tools.h"

namespace tavik::platform {

/// Snapshots, the web inspector and the engine's tracking prevention.
class WebKitPageTools final : public PageTools {
public:
    WebKitPageTools(MainLoop& loop, PageViews& views);

    /// On the main loop, as each page is made.
    void watch(WebKitWebView* view);

    Result<std::string> snapshot_png(const std::string& label, Duration timeout) override;
    void show_developer_tools(const std::string& label) override;
    void set_tracking_prevention(bool on) override;

private:
    MainLoop& loop_;
    PageViews& views_;
    bool tracking_prevention_ = true;
};

}  // namespace tavik::platform
