#pragma once

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/page_context_menu.h"

namespace tavik::platform {

/// Each page's context menu: the engine's items in the program's language, with ours before them.
class WebKitPageContextMenu final : public PageContextMenu {
public:
    WebKitPageContextMenu(MainLoop& loop, PageViews& views);

    /// On the main loop, as each page is made.
    void watch(const std::string& label, WebKitWebView* view);

private:
    void on_menu(const std::string& label, WebKitContextMenu* menu, WebKitHitTestResult* hit);

    MainLoop& loop_;
    PageViews& views_;
};

}  // namespace tavik::platform
