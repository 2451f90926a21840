/*
 * Makes and closes tab pages and keeps the table of Tab objects in step with the registry. A Tab
 * does its page work under its own page lock, and closing a page also clears the parts' page
 * state. The table hands out shared pointers, so a Tab in use outlives its entry. Page closing and
 * the page_closed signal run outside the table's lock.
 */
#include "browser/tab.h"

namespace tavik::browser {

// The parts have joined `parts_` by the time this body runs, which needs `parts_` declared before
// them.
Tab::Tab(TabId id, TabRegistry& registry, platform::TabPages& pages)
    : id_(id), page_label_(tab_page_label(id)), registry_(registry), pages_(pages) {}

bool Tab::has_page() {
    std::lock_guard lock(page_mutex_);
    return pages_.has_page(page_label_);
}

Result<bool> Tab::open_page(platform::TabPageOptions options) {
    // Held from the check to the creation. A leave() that comes meanwhile waits and then closes
    // the new page; one that came first has set `left_`.
    std::lock_guard lock(page_mutex_);
    // A tab closed meanwhile gets none, which nothing would close again.
    if (left_ || !registry_.lock()->find_tab(id_)) return not_found("标签页已关闭");
    if (pages_.has_page(page_label_)) return false;
    options.label = page_label_;
    if (auto created = pages_.create_page(options); !created) {
        return custom_error("嵌入浏览器子 webview 失败: {}", created.error().message());
    }
    // Counted only on success, so a failed attempt uses up no number.
    ++pages_made_;
    return true;
}

bool Tab::close_page() {
    std::lock_guard lock(page_mutex_);
    return close_page_held();
}

bool Tab::close_page(uint64_t made) {
    std::lock_guard lock(page_mutex_);
    // If page 1 died and page 2 has been made since, a late close for 1 finds 2 here and leaves
    // the new page alone.
    return pages_made_ == made && close_page_held();
}

bool Tab::leave() {
    std::lock_guard lock(page_mutex_);
    left_ = true;
    return close_page_held();
}

// The caller holds `page_mutex_`, which cannot be locked twice by one thread.
bool Tab::close_page_held() {
    if (!pages_.has_page(page_label_)) return false;
    pages_.close_page(page_label_);
    // In the same step: a page made after this one finds nothing of it.
    for (auto* part : parts_) part->page_closed();
    return true;
}

std::shared_ptr<Tab> TabTable::find(TabId id) const {
    std::lock_guard lock(mutex_);
    const auto found = tabs_.find(id);
    return found == tabs_.end() ? nullptr : found->second;
}

std::shared_ptr<Tab> TabTable::open(TabId id) {
    // The registry stays locked until the inner call returns, so the tab cannot leave it between
    // the look and the making.
    return open(id, *registry_.lock());
}

std::shared_ptr<Tab> TabTable::open(TabId id, const TabsState& state) {
    // Checked before `tabs_[id]`, which would otherwise leave an empty entry for a missing tab.
    if (!state.find_tab(id)) return nullptr;
    std::lock_guard lock(mutex_);
    auto& tab = tabs_[id];
    if (!tab) tab = std::make_shared<Tab>(id, registry_, pages_);
    return tab;
}

std::vector<std::shared_ptr<Tab>> TabTable::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Tab>> every;
    for (const auto& [id, tab] : tabs_) every.push_back(tab);
    return every;
}

void TabTable::close_page(TabId id) {
    // Outside the table's lock: the page is called, and the tab's parts are locked one by one.
    if (auto tab = find(id); tab && tab->close_page()) page_closed.emit(id);
}

void TabTable::close_page(TabId id, uint64_t made) {
    if (auto tab = find(id); tab && tab->close_page(made)) page_closed.emit(id);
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
    leave({gone});
}

void TabTable::forget_missing() {
    std::vector<std::shared_ptr<Tab>> gone;
    {
        auto state = registry_.lock();
        // Taken after the registry's lock, in the same order as in open().
        std::lock_guard lock(mutex_);
        std::erase_if(tabs_, [&](auto& entry) {
            if (state->find_tab(entry.first)) return false;
            gone.push_back(std::move(entry.second));
            return true;
        });
    }
    leave(gone);
}

void TabTable::leave(const std::vector<std::shared_ptr<Tab>>& gone) {
    for (const auto& tab : gone) {
        // The signal goes out after leave() has released the page lock, and only for a tab that
        // had a page.
        if (tab->leave()) page_closed.emit(tab->id());
    }
}

}  // namespace tavik::browser
