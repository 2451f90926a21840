/*
 * Identifies monitors across changes and keeps one placement for each combination of them, in
 * memory and on disk. A live monitor is reduced to a MonitorKey, and the keys are joined into the
 * layout key that Memory files its slots under, or into the finer signature that reveals a
 * rearrangement. Loading never fails outwardly: it falls back to an empty Memory, which lets the
 * caller try the older file.
 */
#include "desktop/window_layouts.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr size_t max_layouts = 16;
constexpr std::string_view memory_file = "window-memory.json";
constexpr std::string_view old_placement_file = "main-window-placement.json";

// Two monitors without a name don't match; comparing the optionals alone would call them equal.
bool same_name(const MonitorKey& a, const MonitorKey& b) {
    return a.name && a.name == b.name;
}

bool same_name_and_size(const MonitorKey& a, const MonitorKey& b) {
    return same_name(a, b) && a.w == b.w && a.h == b.h;
}

bool same_rectangle(const MonitorKey& a, const MonitorKey& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Sorted, so that the order in which the monitors are listed doesn't change the text.
std::string join_sorted(Monitors monitors, std::string_view separator, std::string (*describe)(const MonitorKey&)) {
    std::vector<std::string> texts;
    for (const auto& monitor : monitors) texts.push_back(describe(monitor_key_of(monitor)));
    std::ranges::sort(texts);
    return join(texts, separator);
}

}  // namespace

std::optional<Placement> Memory::placement_for(const std::string& layout) const {
    const auto slot = layouts.find(layout);
    return slot == layouts.end() ? std::nullopt : std::optional(slot->second.placement);
}

// Every write gets a higher stamp than the one before, and clock is stored with the slots, so the
// order outlasts a restart. A 17th layout pushes out the lowest stamp, which is never the one just
// written. Reading a placement doesn't renew it.
void Memory::remember_placement(const std::string& layout, const Placement& placement) {
    layouts[layout] = {placement, ++clock};
    if (layouts.size() <= max_layouts) return;
    layouts.erase(std::ranges::min_element(layouts, {}, [](const auto& entry) { return entry.second.used; }));
}

MonitorKey monitor_key_of(const platform::Monitor& monitor) {
    const auto& [x, y, width, height] = monitor.bounds;
    return {monitor.name, x, y, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

bool is_same_monitor(const MonitorKey& a, const MonitorKey& b) {
    return same_name_and_size(a, b) || same_rectangle(a, b);
}

// Each rule is tried on all monitors before a weaker one, so a mere name match early in the list
// can't beat an exact match later. The name alone still finds a monitor whose resolution changed.
// The pointer leads into the caller's list and lasts no longer than that.
const platform::Monitor* find_recorded_monitor(const MonitorKey& recorded, Monitors monitors) {
    for (const auto matches : {same_name_and_size, same_rectangle, same_name}) {
        for (const auto& monitor : monitors) {
            if (matches(recorded, monitor_key_of(monitor))) return &monitor;
        }
    }
    return nullptr;
}

const platform::Monitor* primary_monitor(Monitors monitors) {
    const auto found = std::ranges::find_if(monitors, &platform::Monitor::primary);
    return found == monitors.end() ? nullptr : &*found;
}

std::string compute_layout_key(Monitors monitors) {
    return join_sorted(monitors, "+", [](const MonitorKey& key) { return fmt::format("{}x{}", key.w, key.h); });
}

std::string topology_signature(Monitors monitors) {
    return join_sorted(monitors, "|", [](const MonitorKey& key) {
        return fmt::format("{}@{},{},{}x{}", key.name.value_or("?"), key.x, key.y, key.w, key.h);
    });
}

Memory load_window_memory(const fs::path& folder) {
    return read_file(folder / memory_file).and_then(parse_record<Memory>).value_or(Memory());
}

Status write_memory_file(const fs::path& folder, const Memory& memory) {
    TRY(create_private_folders(folder));
    return write_file_atomically(folder / memory_file, dump_record(memory));
}

// The old file is only read. Once the new slot is written, the caller finds layouts filled and
// doesn't come here again.
bool migrate_old_placement(const fs::path& folder, Monitors monitors, Memory& memory) {
    const auto old = read_file(folder / old_placement_file).and_then(parse_record<Placement>);
    const auto* monitor = old ? find_recorded_monitor(old->monitor, monitors) : nullptr;
    if (!monitor || !monitor->primary) return false;
    memory.remember_placement(compute_layout_key(monitors), *old);
    return true;
}

}  // namespace tavik::desktop
