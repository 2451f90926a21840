#include "browser/page_maker.h"

#include <ranges>

#include "base/log.h"
#include "browser/layout.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

std::string url_host(const std::string& url) {
    auto parsed = net::Url::parse(url);
    return parsed ? parsed->host() : std::string();
}

/// Where a tab's new page goes, as the registry has it.
struct PageSpot {
    std::string window;
    std::string env;
    bool incognito = false;
    /// In the registry's list of temporary environments, which have no fingerprint.
    bool temporary = false;
    bool muted = false;
    bool crashed = false;
    /// Where the page shows at once: it is its shown window's active tab.
    std::optional<EmbedRect> rect;
    /// The environment's other tabs that have a page.
    std::vector<TabId> env_pages;
};

Result<PageSpot> find_page_spot(TabRegistry& registry, TabId id) {
    auto state = registry.lock();
    auto place = state->tab_strip_of(id);
    if (!place) return not_found("标签页已关闭");
    const auto* tab = state->find_tab(id);
    PageSpot spot{.window = place->first,
                  .env = place->second,
                  .incognito = state->incognito,
                  .muted = tab->muted,
                  .crashed = tab->crashed.has_value()};
    spot.temporary = state->lists_temp_env(spot.env);
    const auto* window = state->find_window(spot.window);
    if (window && window->shown && state->window_active_tab(spot.window) == id) spot.rect = window->rect;
    for (auto live : state->live_tabs()) {
        if (live != id && state->tab_env_of(live) == spot.env) spot.env_pages.push_back(live);
    }
    return spot;
}

}  // namespace

Status TabPageMaker::open(TabId id, const std::string& url, bool sent_form) {
    if (auto parsed = net::Url::parse(url); !parsed) return invalid_input("URL 解析失败: {}", parsed.error().text);
    const auto spot = TRY(find_page_spot(registry_, id));
    if (!windows_.state(spot.window)) return custom_error("浏览器窗口 {} 不存在", spot.window);
    std::vector<std::string> other_pages;
    // A tab that has no object has never had a page.
    for (auto other : spot.env_pages) {
        if (const auto tab = tabs_.find(other)) other_pages.push_back(tab->page_label());
    }
    auto page_script = TRY(environments_.open_for_page({.env = spot.env,
                                                        .incognito = spot.incognito,
                                                        .temporary = spot.temporary,
                                                        .host = url_host(url),
                                                        .other_pages = std::move(other_pages)}));

    const auto tab = tabs_.open(id);
    if (!tab) return not_found("标签页已关闭");
    // A page whose process died stays dead: it closes as any page does, and the tab gets a new one.
    if (spot.crashed && tab->has_page()) close({id});
    platform::TabPageOptions options{
        .window = spot.window, .env = spot.env, .muted = spot.muted, .sent_form = sent_form};
    if (!page_script.empty()) options.start_scripts.push_back(std::move(page_script));
    // A click, a navigation and a wake may each give the tab a page at once: the first makes it, the others load
    // into it.
    if (TRY(tab->open_page(std::move(options)))) tabs_.page_created.emit(spot.env);
    if (spot.rect) show(*tab, spot.window, *spot.rect);
    if (!sent_form) pages_.load(tab->page_label(), url);
    logger.info("[browser] 标签 {}（环境 {}）已建 webview", id, spot.env);
    return {};
}

void TabPageMaker::show(const Tab& tab, const std::string& window, const EmbedRect& rect) {
    pages_.place(tab.page_label(), at_least_min(rect.x, rect.y, rect.w, rect.h));
    hooks_.new_page_shown(tab.id(), window);
    pages_.focus(tab.page_label());
}

void TabPageMaker::close(const std::vector<TabId>& ids) {
    hooks_.close_popups_of(ids);
    for (auto id : ids) tabs_.close_page(id);
    hooks_.pages_closed(ids);
    // Every removal of tabs from the registry but a single close ends here: their objects go with them.
    tabs_.forget_missing();
}

}  // namespace tavik::browser
