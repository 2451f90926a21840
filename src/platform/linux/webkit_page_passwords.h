#pragma once

#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/page_passwords.h"

namespace tavik::platform {

/// The capture world of the browser's pages: our scripts watch and fill logins there, where the page's own scripts
/// can neither see them nor call what they call. The page extension gives that world its one way out, and names the
/// frame that spoke.
class WebKitPagePasswords final : public PagePasswords {
public:
    WebKitPagePasswords(MainLoop& loop, PageViews& views);

    /// On the main loop, as each page is made: the capture script in the page's content, once per content, and the
    /// capture world's messages.
    void watch(const std::string& label, WebKitUserContentManager* content, WebKitWebView* view);

    Result<std::string> page_address(const std::string& label) override;

private:
    MainLoop& loop_;
    PageViews& views_;
};

}  // namespace tavik::platform
