#pragma once

#include <map>
#include <mutex>

#include "platform/linux/page_host.h"
#include "platform/linux/page_window.h"

namespace tavik::platform {

class WebKitWindows final : public Windows {
public:
    WebKitWindows(MainLoop& loop, UserFolders folders, PageFiles files);

    void prepare(const std::string& label) override;
    Status open(const WindowOptions& options) override;
    std::optional<WindowState> state(const std::string& label) override;
    void perform(const std::string& label, WindowAction action) override;
    void move(const std::string& label, Point outer_corner) override;
    void resize(const std::string& label, Size inner) override;
    void start_drag(const std::string& label, std::optional<Edge> edge) override;
    std::vector<Monitor> monitors() override;
    std::optional<Point> cursor_position() override;
    std::vector<Rect> foreign_windows(const std::string& title) override;
    void send(const std::optional<std::string>& label, const std::string& event, const Json& payload) override;

    /// On the main loop; null when there is no such window.
    PageWindow* find(const std::string& label) const;
    const UserFolders& folders() const { return folders_; }

private:
    void with_window(const std::string& label, std::function<void(PageWindow&)> work);
    /// On the main loop: every event sent since the last delivery, in one call to each page.
    void deliver_events();
    void on_event(const WindowOptions& options, WindowEvent event);
    PageHost& pages();

    MainLoop& loop_;
    const UserFolders folders_;
    const PageFiles files_;
    /// Made for the first window: a launch that only hands over never starts the web engine.
    std::optional<PageHost> pages_;
    std::map<std::string, std::unique_ptr<PageWindow>> windows_;
    /// Views whose pages load before their windows open.
    std::map<std::string, Object<WebKitWebView>> prepared_;

    struct Outgoing {
        std::optional<std::string> label;
        std::string json;  ///< {name, payload}
    };
    std::mutex outgoing_mutex_;
    std::vector<Outgoing> outgoing_;
};

}  // namespace tavik::platform
