#include "platform/linux/webkit_tab_pages.h"

// The frame of the browser's pages: nothing can be opened yet.
namespace tavik::platform {
namespace {

Failure not_yet() {
    return custom_error("内置浏览器还不能打开网页");
}

}  // namespace

WebKitTabPages::WebKitTabPages(MainLoop& loop, WebKitWindows& windows) : loop_(loop), windows_(windows) {}

Status WebKitTabPages::open_profile(const WebProfile&) {
    return not_yet();
}
bool WebKitTabPages::has_profile(const std::string&) {
    return false;
}
void WebKitTabPages::close_profile(const std::string&) {}
Status WebKitTabPages::create_page(const TabPageOptions&) {
    return not_yet();
}
bool WebKitTabPages::has_page(const std::string&) {
    return false;
}
void WebKitTabPages::close_page(const std::string&) {}
void WebKitTabPages::place(const std::string&, std::optional<PageRect>) {}
Status WebKitTabPages::move_to_window(const std::string&, const std::string&) {
    return not_yet();
}
void WebKitTabPages::focus(const std::string&) {}
void WebKitTabPages::focus_window_page(const std::string&) {}
void WebKitTabPages::load(const std::string&, const std::string&) {}
void WebKitTabPages::go_back(const std::string&) {}
void WebKitTabPages::go_forward(const std::string&) {}
void WebKitTabPages::reload(const std::string&) {}
void WebKitTabPages::stop_loading(const std::string&) {}
void WebKitTabPages::set_muted(const std::string&, bool) {}
void WebKitTabPages::leave_fullscreen(const std::string&) {}
Result<Json> WebKitTabPages::run_script(const std::string&, const std::string&) {
    return not_yet();
}
std::optional<int> WebKitTabPages::process_id(const std::string&) {
    return std::nullopt;
}
Result<uint64_t> WebKitTabPages::data_size(const std::string&) {
    return not_yet();
}
Status WebKitTabPages::clear_site_data(const std::string&, bool) {
    return not_yet();
}
Result<uint64_t> WebKitTabPages::cache_size(const std::string&) {
    return not_yet();
}
Status WebKitTabPages::clear_cache(const std::string&) {
    return not_yet();
}
void WebKitTabPages::perform_popup(const std::string&, WindowAction) {}
std::vector<std::string> WebKitTabPages::popup_windows() {
    return {};
}

}  // namespace tavik::platform
