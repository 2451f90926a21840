#include "browser/tab.h"

#include <set>

namespace tavik::browser {

void Tab::close_page() {
    reading.with([](ReadingState& state) { state.page_closed(); });
    capture.with([](CaptureState& state) { state.page_closed(); });
    page_features.with([](PageFeatureState& state) { state.page_closed(); });
}

std::shared_ptr<Tab> TabTable::find(TabId id) const {
    std::lock_guard lock(mutex_);
    const auto found = tabs_.find(id);
    return found == tabs_.end() ? nullptr : found->second;
}

std::shared_ptr<Tab> TabTable::open(TabId id) {
    return open(id, *registry_.lock());
}

std::shared_ptr<Tab> TabTable::open(TabId id, const TabsState& state) {
    if (!state.find_tab(id)) return nullptr;
    std::lock_guard lock(mutex_);
    auto& tab = tabs_[id];
    if (!tab) tab = std::make_shared<Tab>(id);
    return tab;
}

std::vector<std::shared_ptr<Tab>> TabTable::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Tab>> every;
    for (const auto& [id, tab] : tabs_) every.push_back(tab);
    return every;
}

void TabTable::close_page(TabId id) {
    // Outside the table's lock: the tab's parts are locked one by one.
    if (auto tab = find(id)) tab->close_page();
}

void TabTable::close(TabId id) {
    std::shared_ptr<Tab> gone;
    {
        std::lock_guard lock(mutex_);
        const auto found = tabs_.find(id);
        if (found == tabs_.end()) return;
        gone = std::move(found->second);
        tabs_.erase(found);
    }
}

void TabTable::forget_missing() {
    std::vector<std::shared_ptr<Tab>> gone;
    auto state = registry_.lock();
    std::lock_guard lock(mutex_);
    std::erase_if(tabs_, [&](auto& entry) {
        if (state->find_tab(entry.first)) return false;
        gone.push_back(std::move(entry.second));
        return true;
    });
}

}  // namespace tavik::browser
