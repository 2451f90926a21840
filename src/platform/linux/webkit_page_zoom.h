#pragma once

#include <memory>
#include <set>

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/linux/webkit_windows.h"
#include "platform/page_zoom.h"

namespace tavik::platform {

/// Zoom by keyboard and wheel, in steps as browsers take them, and the browser's own factor for each page.
class WebKitPageZoom final : public PageZoomLevels {
public:
    WebKitPageZoom(MainLoop& loop, WebKitWindows& windows, PageViews& views);

    /// On the main loop, as each page is made.
    void watch(const std::string& label, WebKitWebView* view);
    /// On the main loop, once for each window that shows tab pages: the zoom keys reach its page from our own bars
    /// too.
    void watch_window(const std::string& window_label);

    void set_zoom(const std::string& label, double factor) override;

private:
    void zoom_page(const std::string& label, WebKitWebView* view, int direction);
    gboolean zoom_shown_page(const std::string& window_label, GtkWindow* window, int direction);

    MainLoop& loop_;
    WebKitWindows& windows_;
    PageViews& views_;
    std::set<GtkWindow*> watched_windows_;
    /// The windows' handlers reach this object through it: a window may outlive it.
    std::shared_ptr<WebKitPageZoom*> owner_ = std::make_shared<WebKitPageZoom*>(this);
};

}  // namespace tavik::platform
