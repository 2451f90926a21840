#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "base/files.h"
#include "desktop/headless_page_downloads.h"
#include "desktop/headless_page_features.h"
#include "desktop/headless_page_passwords.h"
#include "desktop/headless_profile_extensions.h"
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
        double zoom = 1;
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
        if (before_has_page) before_has_page(label);
        std::lock_guard lock(mutex_);
        return pages.contains(label);
    }
    void close_page(const std::string& label) override {
        std::lock_guard lock(mutex_);
        if (pages.erase(label)) closed.push_back(label);
    }

    void place(const std::string& label, std::optional<platform::PageRect> rect) override {
        if (before_place) before_place(label);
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

    /// Capture scripts are answered from `capture_answers`, the others by `script_answer`: a test that plays the page
    /// answers the page's world and the program's alike.
    Result<Json> run_script(const std::string& label, platform::ScriptWorld world, std::string_view script) override {
        std::lock_guard lock(mutex_);
        if (!pages.contains(label)) return custom_error("没有网页 {}", label);
        if (world == platform::ScriptWorld::Capture) {
            if (refuse_capture_scripts) return custom_error("网页进程没有回应");
            capture_scripts.emplace_back(label, script);
            const auto answer = capture_answers.find(label);
            return answer == capture_answers.end() ? Json() : answer->second;
        }
        scripts.emplace_back(label, script);
        worlds.push_back(world);
        return script_answer ? script_answer(label, std::string(script)) : Json();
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

    // Site icons: what a test gives a page.
    std::optional<std::string> page_icon(const std::string& label) override {
        std::lock_guard lock(mutex_);
        const auto found = icons.find(label);
        if (found == icons.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::string> icons;
    // Identity: an engine that tells what the real one tells.
    std::string engine_user_agent() override {
        return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15";
    }
    std::string engine_name() override { return "WebKitGTK 2.50.6"; }
    /// A copy, so that the test reads it without the lock.
    std::optional<Page> page(const std::string& label) {
        std::lock_guard lock(mutex_);
        const auto found = pages.find(label);
        if (found == pages.end()) return std::nullopt;
        return found->second;
    }

    void fire(platform::PageEvent event) { page_event.emit(event); }

    // Downloads: the test plays the engine through `page_downloads`.
    platform::PageDownloads& downloads() override { return page_downloads; }
    HeadlessPageDownloads page_downloads{*this};
    // Page features: what was answered, zoomed, shot and opened.
    platform::PagePermissions& permissions() override { return page_permissions; }
    platform::PageZoomLevels& zoom() override { return page_zoom; }
    platform::PageContextMenu& context_menu() override { return page_context_menu; }
    platform::PageTools& tools() override { return page_tools; }
    HeadlessPagePermissions page_permissions;
    HeadlessPageZoomLevels page_zoom{
        [this](const std::string& label, double factor) { with_page(label, [&](Page& page) { page.zoom = factor; }); }};
    HeadlessPageContextMenu page_context_menu;
    HeadlessPageTools page_tools{
        [this](const std::string& label) { return has_page(label); },
        [this](const std::string& label, std::string action) { record(label, std::move(action)); }};
    platform::ProfileExtensions& extensions() override { return profile_extensions; }
    HeadlessProfileExtensions profile_extensions{[this](const std::string& env) {
        std::lock_guard lock(mutex_);
        const auto found = profiles.find(env);
        return found == profiles.end() ? std::nullopt : std::optional(found->second);
    }};

    std::mutex mutex_;
    bool refuse_profiles = false;
    bool refuse_clearing = false;
    /// Runs before a page is placed, as the real engine's call waits for its main loop: set before the browser is used.
    std::function<void(const std::string& label)> before_place;
    /// Runs before a page is looked for, as the real engine answers on its main loop: set before the browser is used.
    std::function<void(const std::string& label)> before_has_page;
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
    /// Every script but the capture world's, and the world of each.
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<platform::ScriptWorld> worlds;
    std::vector<std::pair<std::string, bool>> cleared;
    std::vector<std::string> cleared_caches;
    std::vector<std::pair<std::string, platform::WindowAction>> popup_actions;
    std::vector<std::string> popups;
    // The reader and translation scripts: what a page answers them, where a test plays the page.
    std::function<Json(const std::string& label, const std::string& script)> script_answer;

    // Password capture and fill: scripts in the capture world are recorded with their text, and the page's address
    // is its last load unless the test moves it (a navigation that the browser has not heard of yet).
    platform::PagePasswords& passwords() override { return page_passwords; }
    HeadlessPagePasswords page_passwords{[this](const std::string& label) { return page_address(label); }};
    Result<std::string> page_address(const std::string& label) {
        std::lock_guard lock(mutex_);
        const auto found = pages.find(label);
        if (found == pages.end()) return custom_error("没有网页 {}", label);
        if (auto moved = addresses.find(label); moved != addresses.end()) return moved->second;
        return found->second.loads.empty() ? std::string() : found->second.loads.back();
    }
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
