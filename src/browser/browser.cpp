#include "browser/browser.h"

namespace tavik::browser {

Browser::Browser(BrowserNeeds needs) : needs_(std::move(needs)) {
    attach_page_listeners();
}

Browser::~Browser() = default;

Result<std::string> check_browser_window_label(const CallingWindow& caller) {
    if (caller.label == main_window || caller.label.starts_with("browser-")) return caller.label;
    return permission_denied("窗口 {} 不能操作内置浏览器", caller.label);
}

void register_browser_commands(CommandTable& table, Browser& browser) {
    register_page_listener_commands(table, browser);
}

}  // namespace tavik::browser
