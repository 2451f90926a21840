// Stands in for the other pieces until they are merged.
#include "browser/browser.h"

namespace tavik::browser {

void Browser::layout_window() {}

void Browser::emit_tabs_changed() {
    needs_.events.emit("browser://tabs-changed");
}

Status Browser::close_tab(TabId id) {
    {
        auto state = registry_.lock();
        if (auto* strip = state->strip_of_tab(id)) remove_tab_from_strip(*strip, id, true);
    }
    close_tab_webviews({id});
    return {};
}

void insert_tab_record(TabStrip& strip, TabInfo record, TabPlacement placement, bool activate) {
    auto at = strip.tabs.size();
    if (auto opener = strip.index_of(placement.tab); opener && placement.kind != TabPlacement::Kind::End) {
        at = *opener + 1;
    }
    if (activate || !strip.active) strip.active = record.id;
    strip.tabs.insert(strip.tabs.begin() + static_cast<ptrdiff_t>(at), std::move(record));
}

std::optional<TabInfo> remove_tab_from_strip(TabStrip& strip, TabId id, bool /*remember*/) {
    auto index = strip.index_of(id);
    if (!index) return std::nullopt;
    auto removed = strip.tabs[*index];
    strip.tabs.erase(strip.tabs.begin() + static_cast<ptrdiff_t>(*index));
    if (strip.active == id) strip.active.reset();
    return removed;
}

}  // namespace tavik::browser
