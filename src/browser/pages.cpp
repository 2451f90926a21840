#include "browser/browser.h"

// The core's side of the tabs' pages: what the page maker asks of the rest of the browser.
namespace tavik::browser {

Status Browser::open_tab_webview(TabId id, const std::string& url) {
    return page_maker_.open(id, url);
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    page_maker_.close(ids);
}

void Browser::close_popups_of(const std::vector<TabId>& ids) {
    popups_.close_popups_of(ids);
}

void Browser::new_page_shown(TabId id, const std::string& window) {
    focus_.remember_focus(window, id);
}

void Browser::pages_closed(const std::vector<TabId>& ids) {
    page_features_.forget_pages(ids);
}

}  // namespace tavik::browser
