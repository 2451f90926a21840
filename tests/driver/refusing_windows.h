#pragma once

#include "platform/windows.h"

namespace tavik::test {

/// The desktop's windows, except that a window whose label begins with the prefix can't be opened, as on a desktop
/// that fails to make one: what the program does then is seen on real windows.
class RefusingWindows final : public platform::Windows {
public:
    RefusingWindows(platform::Windows& real, std::string prefix) : real_(real), prefix_(std::move(prefix)) {
        window_listening = real_.window_event.connect(
            [this](const std::string& label, platform::WindowEvent event) { window_event.emit(label, event); });
        monitors_listening = real_.monitors_changed.connect([this] { monitors_changed.emit(); });
        call_listening = real_.page_called.connect([this](const platform::PageCall& call) { page_called.emit(call); });
    }

    void prepare(const std::string& label) override { real_.prepare(label); }
    Status open(const platform::WindowOptions& options) override {
        if (options.label.starts_with(prefix_)) return custom_error("窗口 {} 打不开", options.label);
        return real_.open(options);
    }
    std::optional<platform::WindowState> state(const std::string& label) override { return real_.state(label); }
    void perform(const std::string& label, platform::WindowAction action) override { real_.perform(label, action); }
    void move(const std::string& label, platform::Point outer_corner) override { real_.move(label, outer_corner); }
    void resize(const std::string& label, platform::Size inner) override { real_.resize(label, inner); }
    void start_drag(const std::string& label, std::optional<platform::Edge> edge) override {
        real_.start_drag(label, edge);
    }
    std::vector<platform::Monitor> monitors() override { return real_.monitors(); }
    std::optional<platform::Point> cursor_position() override { return real_.cursor_position(); }
    std::vector<platform::Rect> foreign_windows(const std::string& title) override {
        return real_.foreign_windows(title);
    }
    void send(const std::optional<std::string>& label, const std::string& event, const Json& payload) override {
        real_.send(label, event, payload);
    }

private:
    platform::Windows& real_;
    const std::string prefix_;
    Connection call_listening;
    Connection monitors_listening;
    Connection window_listening;
};

}  // namespace tavik::test
