// Stands in for the other pieces until they are merged.
#include "browser/browser.h"

namespace tavik::browser {

// Changes only the active id. The lock has to last until the return, because `strip` points into
// the locked state.
Status Browser::activate_tab(TabId id) {
    auto state = registry_.lock();
    auto* strip = state->strip_of_tab(id);
    if (!strip) return not_found("标签页不存在");
    strip->active = id;
    return {};
}

void Browser::bring_window_to_front(const std::string& label) {
    needs_.windows.bring_forward(label);
}

// Despite the name nothing is deferred: the save runs on the caller's thread before this returns,
// and `save_session` takes the registry lock itself. Its status is dropped here.
void Browser::schedule_session_save() {
    (void)save_session();
}

void Browser::layout_window() {}

void Browser::emit_tabs_changed() {
    needs_.events.emit("browser://tabs-changed");
}

void Browser::close_tab_webviews(const std::vector<TabId>& ids) {
    for (const auto id : ids) needs_.pages.close_page(tab_page_label(id));
}

void Browser::exit_page_fullscreen(TabId) {}
void Browser::focus_page(const std::string&) {}
void Browser::forget_tab_focus(TabId) {}
void Browser::restore_focus_to(const std::string&, TabId) {}
void Browser::forget_window_focus(const std::string&) {}

namespace {
// A function-local static is built on the first call and is shared by every `Browser` object, so
// the areas are keyed by window label alone.
std::map<std::string, TabDropArea>& drop_areas() {
    static std::map<std::string, TabDropArea> areas;
    return areas;
}
}  // namespace

// Hands out a copy, so a later change or removal of the entry doesn't reach a caller that kept the
// answer.
std::optional<TabDropArea> Browser::drop_area(const std::string& window) {
    const auto found = drop_areas().find(window);
    return found == drop_areas().end() ? std::nullopt : std::optional(found->second);
}

void Browser::set_drop_area(const std::string& window, std::optional<TabDropArea> area) {
    if (area) drop_areas()[window] = *area;
}

void Browser::forget_drop_area(const std::string& window) {
    drop_areas().erase(window);
}

std::optional<TabInfo> remove_tab_from_strip(TabStrip& strip, TabId id, bool) {
    const auto at = strip.index_of(id);
    if (!at) return std::nullopt;
    auto record = strip.tabs[*at];
    strip.tabs.erase(strip.tabs.begin() + static_cast<ptrdiff_t>(*at));
    if (strip.active == id) {
        strip.active.reset();
        // The right-hand neighbour has moved into the freed place and becomes active; at the end
        // it is the left one. Of A, B, C, removing B (1) gives min(1, 1), which is C, and removing
        // C (2) gives min(2, 1), which is B.
        if (!strip.tabs.empty()) strip.active = strip.tabs[std::min(*at, strip.tabs.size() - 1)].id;
    }
    return record;
}

void insert_tab_record(TabStrip& strip, TabInfo record, TabPlacement placement, bool activate) {
    const size_t pinned = strip.pinned_count();
    size_t at = strip.tabs.size();
    // An index can't put the tab among the pinned ones or past the end: with 2 pinned of 5 tabs, 0
    // becomes 2 and 9 becomes 5.
    if (placement.kind == TabPlacement::Kind::At) at = std::clamp(placement.index, pinned, strip.tabs.size());
    // Copied first, since `record` is moved from before the id is needed.
    const auto id = record.id;
    strip.tabs.insert(strip.tabs.begin() + static_cast<ptrdiff_t>(at), std::move(record));
    if (activate) strip.active = id;
}

bool set_tab_pinned(TabStrip& strip, TabId id, bool pinned) {
    const auto at = strip.index_of(id);
    if (!at) return false;
    auto record = strip.tabs[*at];
    strip.tabs.erase(strip.tabs.begin() + static_cast<ptrdiff_t>(*at));
    record.pinned = pinned;
    // Counted while the record is out of the strip, so one index serves both ways, the end of the
    // pinned run: pinning C in A, B, C with two pinned puts it at 2, and unpinning A puts it at 1,
    // just after B.
    strip.tabs.insert(strip.tabs.begin() + static_cast<ptrdiff_t>(strip.pinned_count()), std::move(record));
    normalize_groups(strip);
    return true;
}

}  // namespace tavik::browser
