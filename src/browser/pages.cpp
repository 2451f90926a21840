#include "browser/browser.h"

// The core's side of the tabs' pages: what the page maker asks of the rest of the browser.
namespace tavik::browser {

Status Browser::open_tab_webview(TabId id, const std::string& url) {
    return page_maker_.open(id, url);
}

Status Browser::take_form_page(TabId id, const std::string& url) {
    return page_maker_.open(id, url, true);
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    page_maker_.close(ids);
}

void Browser::close_every_page() {
    std::vector<TabId> ids;
    for (const auto& tab : tabs_.all()) ids.push_back(tab->id());
    page_maker_.close(ids);
    // Those whose opener went before them.
    for (const auto& popup : pages_.popup_windows()) popups_.close_popup(popup);
}

void Browser::close_popups_of(const std::vector<TabId>& ids) {
    popups_.close_popups_of(ids);
}

void Browser::new_page_shown(TabId id, const std::string& window) {
    focus_.remember_focus(window, id);
}

void Browser::close_crashed_page(TabId id) {
    const auto tab = tabs_.find(id);
    if (!tab) return;
    // Closing a page waits for the main loop, which tells of the crash, and so does the page's lock: a task closes
    // it. By then the tab may have been given a new page, which stays.
    const auto made = tab->pages_made();
    pool_.spawn([this, id, made](std::stop_token) { tabs_.close_page(id, made); });
}

void Browser::pages_closed(const std::vector<TabId>& ids) {
    page_features_.forget_pages(ids);
}

}  // namespace tavik::browser
