#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/files.h"
#include "base/record.h"
#include "platform/windows.h"

// What window-memory.json holds: one placement for each combination of monitors.
namespace tavik::desktop {

struct MonitorKey {
    std::optional<std::string> name;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    bool operator==(const MonitorKey&) const = default;
};
TAVIK_RECORD(MonitorKey, name, x, y, w, h)

/// Of a maximised window, the rectangle that it returns to.
struct Placement {
    MonitorKey monitor;
    int32_t rel_x = 0;
    int32_t rel_y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    bool maximized = false;
    bool operator==(const Placement&) const = default;
};
TAVIK_RECORD(Placement, monitor, rel_x, rel_y, w, h, maximized)

struct Slot {
    Placement placement;
    uint64_t used = 0;
};
TAVIK_RECORD(Slot, placement, used)

struct Memory {
    std::map<std::string, Slot> layouts;
    uint64_t clock = 0;

    std::optional<Placement> placement_for(const std::string& layout) const;
    /// Forgets the layout that was written longest ago when there are too many.
    void remember_placement(const std::string& layout, const Placement& placement);
};
TAVIK_RECORD(Memory, layouts, clock)

using Monitors = std::span<const platform::Monitor>;

MonitorKey monitor_key_of(const platform::Monitor& monitor);
bool is_same_monitor(const MonitorKey& a, const MonitorKey& b);
const platform::Monitor* find_recorded_monitor(const MonitorKey& recorded, Monitors monitors);
const platform::Monitor* primary_monitor(Monitors monitors);

/// Made of the monitors' sizes alone.
std::string compute_layout_key(Monitors monitors);
/// Changes also when the monitors are only arranged differently.
std::string topology_signature(Monitors monitors);

/// Empty when the file is missing or unreadable.
Memory load_window_memory(const fs::path& folder);
Status write_memory_file(const fs::path& folder, const Memory& memory);
/// Takes over the single placement that earlier versions kept, if it lies on the primary monitor.
bool migrate_old_placement(const fs::path& folder, Monitors monitors, Memory& memory);

}  // namespace tavik::desktop
