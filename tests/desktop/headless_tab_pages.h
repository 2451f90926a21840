#pragma once

#include <map>
#include <mutex>

#include "platform/tab_pages.h"

namespace tavik::test {

/// Pages as records: what was made, where it stands, what it was told. Events are fired by the test.
class HeadlessTabPages final : public platform::TabPages {
public:
    struct Page {
        platform::TabPageOptions options;
        std::optional<platform::PageRect> rect;  ///< none: hidden
        std::vector<std::string> loads;
        bool muted = false;
    };

    Status open_profile(const platform::WebProfile& profile) override {
        std::lock_guard lock(mutex_);
        if (refuse_profiles) return custom_error("引擎拒绝了这个配置");
        if (auto found = profiles.find(profile.env); found != profiles.end()) {
            if (found->second == profile) return {};
            return custom_error("浏览环境 {} 的网页还开着", profile.env);
        }
        profiles.emplace(profile.env, profile);
        return {};
    }
    bool has_profile(const std::string& env) override {
        std::lock_guard lock(mutex_);
        return profiles.contains(env);
    }
    void close_profile(const std::string& env) override {
        std::lock_guard lock(mutex_);
        profiles.erase(env);
        closed_profiles.push_back(env);
    }

    Status create_page(const platform::TabPageOptions& options) override {
        std::lock_guard lock(mutex_);
        if (!profiles.contains(options.env)) return custom_error("没有打开浏览环境 {}", options.env);
        if (pages.contains(options.label)) return custom_error("网页 {} 已经有了", options.label);
        auto& page = pages[options.label];
        page.options = options;
        page.muted = options.muted;
        if (!options.url.empty()) page.loads.push_back(options.url);
        created.push_back(options.label);
        return {};
    }
    bool has_page(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return pages.contains(label);
    }
    void close_page(const std::string& label) override {
        std::lock_guard lock(mutex_);
        if (pages.erase(label)) closed.push_back(label);
    }

    void place(const std::string& label, std::optional<platform::PageRect> rect) override {
        with_page(label, [&](Page& page) { page.rect = rect; });
    }
    Status move_to_window(const std::string& label, const std::string& window) override {
        std::lock_guard lock(mutex_);
        const auto found = pages.find(label);
        if (found == pages.end()) return custom_error("没有网页 {}", label);
        found->second.options.window = window;
        found->second.rect.reset();
        return {};
    }
    void focus(const std::string& label) override {
        std::lock_guard lock(mutex_);
        focused.push_back(label);
    }
    void focus_window_page(const std::string& window) override {
        std::lock_guard lock(mutex_);
        focused.push_back(window);
    }

    void load(const std::string& label, const std::string& url) override {
        with_page(label, [&](Page& page) { page.loads.push_back(url); });
    }
    void go_back(const std::string& label) override { record(label, "back"); }
    void go_forward(const std::string& label) override { record(label, "forward"); }
    void reload(const std::string& label) override { record(label, "reload"); }
    void stop_loading(const std::string& label) override { record(label, "stop"); }
    void set_muted(const std::string& label, bool muted) override {
        with_page(label, [&](Page& page) { page.muted = muted; });
    }
    void leave_fullscreen(const std::string& label) override { record(label, "leave_fullscreen"); }

    Result<Json> run_script(const std::string& label, const std::string& script) override {
        std::lock_guard lock(mutex_);
        if (!pages.contains(label)) return custom_error("没有网页 {}", label);
        scripts.emplace_back(label, script);
        return Json();
    }
    std::optional<int> process_id(const std::string& label) override {
        std::lock_guard lock(mutex_);
        const auto found = process_ids.find(label);
        if (found == process_ids.end()) return std::nullopt;
        return found->second;
    }

    Result<uint64_t> data_size(const std::string& env) override {
        std::lock_guard lock(mutex_);
        const auto found = sizes.find(env);
        return found == sizes.end() ? 0 : found->second;
    }
    Status clear_site_data(const std::string& env, bool cache) override {
        std::lock_guard lock(mutex_);
        if (refuse_clearing) return custom_error("网络进程没有回应");
        cleared.emplace_back(env, cache);
        return {};
    }
    Result<uint64_t> cache_size(const std::string& env) override {
        std::lock_guard lock(mutex_);
        const auto found = cache_sizes.find(env);
        return found == cache_sizes.end() ? 0 : found->second;
    }
    Status clear_cache(const std::string& env) override {
        std::lock_guard lock(mutex_);
        if (refuse_clearing) return custom_error("网络进程没有回应");
        cleared_caches.push_back(env);
        return {};
    }

    void perform_popup(const std::string& label, platform::WindowAction action) override {
        std::lock_guard lock(mutex_);
        popup_actions.emplace_back(label, action);
    }
    std::vector<std::string> popup_windows() override {
        std::lock_guard lock(mutex_);
        return popups;
    }

    /// A copy, so that the test reads it without the lock.
    std::optional<Page> page(const std::string& label) {
        std::lock_guard lock(mutex_);
        const auto found = pages.find(label);
        if (found == pages.end()) return std::nullopt;
        return found->second;
    }

    void fire(platform::PageEvent event) { page_event.emit(event); }

    std::mutex mutex_;
    bool refuse_profiles = false;
    bool refuse_clearing = false;
    std::map<std::string, platform::WebProfile> profiles;
    std::map<std::string, Page> pages;
    std::map<std::string, uint64_t> sizes;
    std::map<std::string, uint64_t> cache_sizes;
    /// The process that renders each page, where a test gives one.
    std::map<std::string, int> process_ids;
    std::vector<std::string> created;
    std::vector<std::string> closed;
    std::vector<std::string> closed_profiles;
    std::vector<std::string> focused;
    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<std::pair<std::string, bool>> cleared;
    std::vector<std::string> cleared_caches;
    std::vector<std::pair<std::string, platform::WindowAction>> popup_actions;
    std::vector<std::string> popups;

    // Password capture and fill: scripts in the capture world are recorded with their text, and the page's address
    // is its last load unless the test moves it (a navigation that the browser has not heard of yet).
    Result<Json> run_capture_script(const std::string& label, const Secret& script) override {
        std::lock_guard lock(mutex_);
        if (!pages.contains(label)) return custom_error("没有网页 {}", label);
        if (refuse_capture_scripts) return custom_error("网页进程没有回应");
        capture_scripts.emplace_back(label, script.expose());
        const auto answer = capture_answers.find(label);
        return answer == capture_answers.end() ? Json() : answer->second;
    }
    Result<std::string> page_address(const std::string& label) override {
        std::lock_guard lock(mutex_);
        const auto found = pages.find(label);
        if (found == pages.end()) return custom_error("没有网页 {}", label);
        if (auto moved = addresses.find(label); moved != addresses.end()) return moved->second;
        return found->second.loads.empty() ? std::string() : found->second.loads.back();
    }
    void say(platform::CaptureMessage message) { capture_message.emit(message); }
    bool refuse_capture_scripts = false;
    std::vector<std::pair<std::string, std::string>> capture_scripts;
    std::map<std::string, Json> capture_answers;
    std::map<std::string, std::string> addresses;

private:
    template <class Work>
    void with_page(const std::string& label, Work work) {
        std::lock_guard lock(mutex_);
        if (auto found = pages.find(label); found != pages.end()) work(found->second);
    }
    void record(const std::string& label, std::string action) {
        std::lock_guard lock(mutex_);
        actions.emplace_back(label, std::move(action));
    }
};

}  // namespace tavik::test
