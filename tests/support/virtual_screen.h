#pragma once

#include "base/process.h"
#include "platform/windows.h"
#include "support/places.h"
#include "support/private_bus.h"

namespace tavik::test {

struct Pixel {
    uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
};

/// The whole screen as it is shown, read from a binary portable pixmap.
class Picture {
public:
    explicit Picture(const std::string& ppm);
    /// Black off the screen.
    Pixel at(int x, int y) const;

private:
    int width_ = 0, height_ = 0;
    std::string pixels_;
};

/// An X server of 1600 by 1000 with a window manager, and a session bus of its own, so that nothing a program on it
/// starts outlives the test.
class VirtualScreen {
public:
    explicit VirtualScreen(const TempHome& home);
    ~VirtualScreen();

    /// What a program needs to show its pages here.
    const EnvironmentPairs& environment() const { return environment_; }

    /// The output of a program such as xdotool; nothing when it fails.
    std::optional<std::string> run(std::string program, std::vector<std::string> args) const;

    /// What the screen shows now, as a portable pixmap of 8 bits a colour; nothing when it can't be read.
    std::optional<std::string> picture() const;
    /// Writes what the screen shows now to a PNG file.
    bool save_picture(const fs::path& png) const;

    /// The ids of the windows that `xdotool search` finds with these options, in its order. Its search ends with an X
    /// error when a window that it walks goes meanwhile, as windows do while the toolkit hands them over; it is asked
    /// again then, so that a search that failed never reads as no windows.
    std::vector<std::string> windows(std::vector<std::string> options) const;
    /// The id of a window of that title that is in view.
    std::optional<std::string> find_window(const std::string& title) const;
    std::string await_window(const std::string& title) const;
    platform::Rect area_of(const std::string& window) const;
    /// Nothing once the window has gone: a window listed a moment ago may have closed since.
    std::optional<platform::Rect> area_if_there(const std::string& window) const;

private:
    ProcessResult run_whole(std::string program, std::vector<std::string> args) const;

    fs::path framebuffer_;
    ChildProcess server_;
    /// The display's number, which the server chose.
    std::string display_;
    PrivateBus bus_;
    EnvironmentPairs environment_;
    ChildProcess manager_;
};

}  // namespace tavik::test
