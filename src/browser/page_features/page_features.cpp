#include "browser/page_features/page_features.h"

namespace tavik::browser {

PageFeatures::PageFeatures(platform::TabPages& pages, store::Database& db, store::Settings& settings,
                           const Events& events, const Clock& clock, const desktop::LockFlag& app_lock,
                           std::unique_ptr<PageTabs> tabs)
    : app_lock_(app_lock),
      tabs_(std::move(tabs)),
      permissions_(pages.permissions(), db, clock, events, *tabs_),
      zoom_(pages.zoom(), settings, events, *tabs_),
      context_menu_(pages.context_menu(), settings, events, *tabs_),
      tools_(pages.tools(), settings, *tabs_) {
    page_listening_ = pages.page_event.connect([this](const platform::PageEvent& event) { on_page_event(event); });
}

void PageFeatures::on_page_event(const platform::PageEvent& event) {
    using Kind = platform::PageEventKind;
    const auto tab = tab_of_page_label(event.label);
    if (!tab) return;
    if (event.kind == Kind::LoadStarted) permissions_.document_started(*tab);
    if ((event.kind == Kind::LoadCommitted || event.kind == Kind::LoadFinished) && !event.url.empty())
        zoom_.page_shown(*tab, event.url);
}

void PageFeatures::forget_pages(const std::vector<TabId>& ids) {
    permissions_.forget_pages(ids);
}

}  // namespace tavik::browser
