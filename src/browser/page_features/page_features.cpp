#include "browser/page_features/page_features.h"

#include "browser/browser.h"

namespace tavik::browser {

PageFeatures::PageFeatures(Browser& browser) : browser_(browser) {
    load_zoom();
    auto& pages = browser_.needs().pages;
    pages.set_tracking_prevention(tracking_level() != TrackingLevel::None);
    give_notification_answers();
    pages.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
    pages.permission_requested.connect(
        [this](const platform::PermissionRequest& request) { on_permission_request(request); });
    pages.zoom_changed.connect([this](const platform::PageZoom& zoom) { on_zoom_changed(zoom); });
    pages.context_menu_chosen.connect([this](const platform::ContextMenuChoice& choice) { on_menu_choice(choice); });
    pages.context_menu_items = [this](const platform::ContextMenuRequest& request) { return menu_items(request); };
}

void PageFeatures::on_page_event(const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    const auto tab = tab_of_page_label(event.label);
    if (!tab) return;
    if (event.kind == Kind::LoadStarted) {
        // A new document: what the last one asked for is over.
        drop_prompts([&](const Waiting& waiting) { return waiting.prompt.tab_id == *tab; });
    }
    if ((event.kind == Kind::LoadCommitted || event.kind == Kind::LoadFinished) && !event.url.empty())
        apply_zoom(*tab, event.url);
}

void PageFeatures::forget_pages(const std::vector<TabId>& ids) {
    const auto listed = [&](TabId id) { return std::ranges::find(ids, id) != ids.end(); };
    drop_prompts([&](const Waiting& waiting) { return listed(waiting.prompt.tab_id); });
    {
        std::lock_guard lock(zoom_mutex_);
        for (auto id : ids) zoom_hosts_.erase(id);
    }
    std::lock_guard lock(menu_mutex_);
    for (auto id : ids) fill_accounts_.erase(id);
}

}  // namespace tavik::browser
