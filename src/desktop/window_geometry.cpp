/*
 * Converts between a window's rectangle on the desktop and a placement, which is an offset from a
 * monitor's corner plus a size. placement_of goes from window to placement, destination_of decides
 * whether the window has to move and to which monitor, and place_on_monitor turns a placement back
 * into desktop coordinates that fit. The functions keep no state and move nothing themselves; the
 * describe functions only make text for the log.
 */
#include "desktop/window_geometry.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr int64_t tolerance = 4;
constexpr int overhang = 16;

// The size is capped first, as the unsigned subtraction in margin would wrap for a window larger
// than the monitor.
Placement centred_on(const MonitorKey& monitor, uint32_t width, uint32_t height, bool maximized) {
    width = std::min(width, monitor.w);
    height = std::min(height, monitor.h);
    const auto margin = [](uint32_t whole, uint32_t part) { return static_cast<int32_t>((whole - part) / 2); };
    return {monitor, margin(monitor.w, width), margin(monitor.h, height), width, height, maximized};
}

bool is_on(const platform::WindowState& window, const platform::Monitor& monitor) {
    return window.monitor && is_same_monitor(monitor_key_of(*window.monitor), monitor_key_of(monitor));
}

// Sizes are compared after capping to the monitor, so a record larger than the screen can still
// count as reached.
bool stands_at(const platform::Rect& outer, const Placement& placement, const MonitorKey& monitor) {
    const auto near = [](int64_t a, int64_t b) { return std::abs(a - b) <= tolerance; };
    return near(outer.x - monitor.x, placement.rel_x) && near(outer.y - monitor.y, placement.rel_y) &&
           near(outer.width, std::min(placement.w, monitor.w)) && near(outer.height, std::min(placement.h, monitor.h));
}

// Compared in 64 bits, since a recorded length above the int range would turn negative if it were
// cast first.
int fit_to_work_area(uint32_t length, int available) {
    return static_cast<int>(std::min<int64_t>(length, available));
}

// With 1920 for the monitor and 1000 for the window, room is 920 and offsets from -16 to 936 pass.
// A window without room starts at 0; far below zero, the two bounds would cross, which std::clamp
// doesn't allow.
int clamp_offset(int offset, int size, int monitor_size) {
    const int room = monitor_size - size;
    return room <= 0 ? 0 : std::clamp(offset, -overhang, room + overhang);
}

}  // namespace

// The window must have a monitor, as it is dereferenced unchecked.
Placement placement_of(const platform::WindowState& window, const std::optional<Placement>& earlier) {
    const auto monitor = monitor_key_of(*window.monitor);
    const auto& [x, y, width, height] = window.outer;
    if (!window.maximized) {
        return {monitor, x - monitor.x, y - monitor.y, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    }
    // Without an earlier rectangle, 1920x1080 gives 1440x810 at (240,135). After a change of
    // monitor only the earlier size is kept, because its offsets belonged to the other screen.
    if (!earlier) return centred_on(monitor, monitor.w * 3 / 4, monitor.h * 3 / 4, true);
    if (!is_same_monitor(earlier->monitor, monitor)) return centred_on(monitor, earlier->w, earlier->h, true);
    return {monitor, earlier->rel_x, earlier->rel_y, earlier->w, earlier->h, true};
}

std::optional<Destination> destination_of(const platform::WindowState& window, const std::optional<Placement>& slot,
                                          Monitors monitors) {
    if (const auto* recorded = slot ? find_recorded_monitor(slot->monitor, monitors) : nullptr) {
        // A maximised window only has to be on the right monitor, since its outer rectangle says
        // nothing about the recorded one.
        const bool stands_right = window.maximized || stands_at(window.outer, *slot, monitor_key_of(*recorded));
        if (stands_right && is_on(window, *recorded)) return std::nullopt;
        return Destination{*slot, *recorded};
    }

    // Reached without a slot, or when its monitor can't be found. A window already on the primary
    // monitor is left where it is.
    const auto* primary = primary_monitor(monitors);
    if (!primary || is_on(window, *primary)) return std::nullopt;
    // The window keeps its logical size.
    const auto scaled = [ratio = primary->scale / window.scale](int length) {
        return static_cast<uint32_t>(std::lround(length * ratio));
    };
    // From scale 1.5 to 1.0, a width of 1200 becomes 800. The window stays maximised only if
    // nothing was recorded for this layout.
    return Destination{centred_on(monitor_key_of(*primary), scaled(window.outer.width), scaled(window.outer.height),
                                  !slot && window.maximized),
                       *primary};
}

// The size is fitted to the work area but the offset to the full bounds, because rel_x and rel_y
// count from the monitor's corner.
platform::Rect place_on_monitor(const Placement& placement, const platform::Monitor& monitor) {
    const int width = fit_to_work_area(placement.w, monitor.work_area.width);
    const int height = fit_to_work_area(placement.h, monitor.work_area.height);
    return {monitor.bounds.x + clamp_offset(placement.rel_x, width, monitor.bounds.width),
            monitor.bounds.y + clamp_offset(placement.rel_y, height, monitor.bounds.height), width, height};
}

std::string describe_monitor(const MonitorKey& monitor) {
    return fmt::format("{}@({},{}) {}x{}", monitor.name.value_or("?"), monitor.x, monitor.y, monitor.w, monitor.h);
}

std::string describe_monitors(Monitors monitors) {
    std::vector<std::string> texts;
    for (const auto& monitor : monitors) {
        texts.push_back((monitor.primary ? "[主]" : "") + describe_monitor(monitor_key_of(monitor)));
    }
    return join(texts, ", ");
}

std::string describe_placement(const Placement& placement) {
    return fmt::format("屏 {} 偏移({},{}) {}x{}{}", describe_monitor(placement.monitor), placement.rel_x,
                       placement.rel_y, placement.w, placement.h, placement.maximized ? " 最大化" : "");
}

std::string describe_window_state(const platform::WindowState& window) {
    const auto& [x, y, width, height] = window.outer;
    return fmt::format("pos=({},{}) size={}x{} 屏={} visible={} min={} max={}", x, y, width, height,
                       window.monitor ? describe_monitor(monitor_key_of(*window.monitor)) : "无", window.visible,
                       window.minimized, window.maximized);
}

}  // namespace tavik::desktop
