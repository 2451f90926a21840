#pragma once

#include "platform/linux/main_loop.h"
#include "platform/linux/webkit_windows.h"
#include "platform/tab_pages.h"

namespace tavik::platform {

/// The browser's pages as WebKitGTK views laid over our windows, each environment in a web context of its own.
class WebKitTabPages final : public TabPages {
public:
    WebKitTabPages(MainLoop& loop, WebKitWindows& windows);

    Status open_profile(const WebProfile& profile) override;
    bool has_profile(const std::string& env) override;
    void close_profile(const std::string& env) override;
    Status create_page(const TabPageOptions& options) override;
    bool has_page(const std::string& label) override;
    void close_page(const std::string& label) override;
    void place(const std::string& label, std::optional<PageRect> rect) override;
    Status move_to_window(const std::string& label, const std::string& window) override;
    void focus(const std::string& label) override;
    void focus_window_page(const std::string& window) override;
    void load(const std::string& label, const std::string& url) override;
    void go_back(const std::string& label) override;
    void go_forward(const std::string& label) override;
    void reload(const std::string& label) override;
    void stop_loading(const std::string& label) override;
    void set_muted(const std::string& label, bool muted) override;
    void leave_fullscreen(const std::string& label) override;
    Result<Json> run_script(const std::string& label, const std::string& script) override;
    std::optional<int> process_id(const std::string& label) override;
    Result<uint64_t> data_size(const std::string& env) override;
    Status clear_site_data(const std::string& env, bool cache) override;
    Result<uint64_t> cache_size(const std::string& env) override;
    Status clear_cache(const std::string& env) override;
    void perform_popup(const std::string& label, WindowAction action) override;
    std::vector<std::string> popup_windows() override;

private:
    MainLoop& loop_;
    WebKitWindows& windows_;
};

}  // namespace tavik::platform
