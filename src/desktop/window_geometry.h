#pragma once

#include "desktop/window_layouts.h"

// Between a window's rectangle and the placement that is remembered for it.
namespace tavik::desktop {

/// What to remember of a window that stands on a monitor. A maximised one keeps the rectangle that it had before.
Placement placement_of(const platform::WindowState& window, const std::optional<Placement>& earlier);

struct Destination {
    Placement placement;
    platform::Monitor monitor;
};

/// Where the window belongs; nothing when it already stands there.
std::optional<Destination> destination_of(const platform::WindowState& window, const std::optional<Placement>& slot,
                                          Monitors monitors);

/// The placement's outer rectangle, fitted to the monitor.
platform::Rect place_on_monitor(const Placement& placement, const platform::Monitor& monitor);

std::string describe_monitor(const MonitorKey& monitor);
std::string describe_monitors(Monitors monitors);
std::string describe_placement(const Placement& placement);
std::string describe_window_state(const platform::WindowState& window);

}  // namespace tavik::desktop
