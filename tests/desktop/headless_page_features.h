#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/page_context_menu.h"
#include "platform/page_permissions.h"
#include "platform/page_tools.h"
#include "platform/page_zoom.h"

namespace tavik::test {

/// Permission answers as records; a test asks in the page's place.
class HeadlessPagePermissions final : public platform::PagePermissions {
public:
    void answer_permission(uint64_t id, std::optional<bool> allow) override {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(id, allow);
    }
    void set_notification_answers(const std::string& env, std::vector<std::string> allowed,
                                  std::vector<std::string> denied) override {
        std::lock_guard lock(mutex_);
        notification_answers[env] = {std::move(allowed), std::move(denied)};
    }
    /// A page asks, as the engine would hand it on.
    void ask(platform::PermissionRequest request) { permission_requested.emit(request); }
    std::vector<std::pair<uint64_t, std::optional<bool>>> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> notification_answers;

private:
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, std::optional<bool>>> answers_;
};

/// Zoom goes onto the page's record; a test zooms in the user's place through `zoom_changed`.
class HeadlessPageZoomLevels final : public platform::PageZoomLevels {
public:
    using ZoomPage = std::function<void(const std::string& label, double factor)>;
    explicit HeadlessPageZoomLevels(ZoomPage zoom_page) : zoom_page_(std::move(zoom_page)) {}
    void set_zoom(const std::string& label, double factor) override { zoom_page_(label, factor); }

private:
    ZoomPage zoom_page_;
};

/// The test opens the menu by calling `context_menu_items`, and chooses through `context_menu_chosen`.
class HeadlessPageContextMenu final : public platform::PageContextMenu {};

/// What was shot, opened and switched.
class HeadlessPageTools final : public platform::PageTools {
public:
    using HasPage = std::function<bool(const std::string& label)>;
    /// The action is recorded among the pages' own, as "developer_tools".
    using Record = std::function<void(const std::string& label, std::string action)>;
    HeadlessPageTools(HasPage has_page, Record record) : has_page_(std::move(has_page)), record_(std::move(record)) {}

    Result<std::string> snapshot_png(const std::string& label, Duration) override {
        if (!has_page_(label)) return custom_error("没有网页 {}", label);
        std::lock_guard lock(mutex_);
        if (snapshot_times_out) return custom_error("截图超时");
        return std::string("\x89PNG\r\n\x1a\n", 8);
    }
    void show_developer_tools(const std::string& label) override { record_(label, "developer_tools"); }
    void set_tracking_prevention(bool on) override {
        std::lock_guard lock(mutex_);
        tracking_prevention.push_back(on);
    }
    std::vector<bool> tracking_prevention;
    bool snapshot_times_out = false;

private:
    HasPage has_page_;
    Record record_;
    std::mutex mutex_;
};

}  // namespace tavik::test
