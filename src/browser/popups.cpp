#include "browser/popups.h"

#include "base/log.h"
#include "base/masking.h"
#include "base/text.h"
#include "browser/strip_edits.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr std::string_view popup_label_prefix = "tavik-popup-";
/// The page's report of a link opened behind the tab may come just after the engine's request for it.
constexpr Duration background_report_grace = 60ms;
constexpr Duration background_link_lifetime = 2s;
/// The page reports at most this many links at a time before older ones must be taken.
constexpr size_t background_links_kept = 16;

/// What a log shows of an address that a page chose, which can be as long as the page likes.
constexpr size_t logged_address_chars = 200;
/// Only this much of it is read: its secrets are those of this part, masked before the cut.
constexpr size_t read_address_chars = 4096;
/// A page that asks again and again is logged for its first few refusals only.
constexpr size_t refusals_logged_per_tab = 10;

std::string logged_address(std::string_view url) {
    const auto part = first_chars(url, read_address_chars);
    return SecretsQuoter(link_secrets(part)).quote(part, logged_address_chars);
}

std::string normalized_url(const std::string& url) {
    auto parsed = net::Url::parse(url);
    return parsed ? parsed->href() : url;
}

void drop_old_links(PopupState& state, Duration now) {
    std::erase_if(state.background_links,
                  [&](const BackgroundLink& link) { return now - link.at >= background_link_lifetime; });
}

}  // namespace

bool page_may_open(std::string_view url, std::string_view opener_url) {
    // `window.open()` without an address asks for an empty page.
    if (url.empty() || url == "about:blank") return true;
    const auto parsed = net::Url::parse(url);
    if (!parsed) return false;
    if (parsed->is_http()) return true;
    if (parsed->scheme() != "blob") return false;
    // A blob belongs to the origin written inside it; only that origin's own page may open it.
    const auto inner = net::Url::parse(url.substr(url.find(':') + 1));
    const auto opener = net::Url::parse(opener_url);
    return inner && opener && inner->is_http() && opener->is_http() && inner->origin() == opener->origin();
}

Popups::Popups(TabRegistry& registry, TabTable& tabs, PopupTabs& tab_side, PopupPermission& permissions,
               platform::TabPages& pages, platform::Windows& windows, const desktop::LockFlag& app_lock, TaskPool& pool,
               const Clock& clock)
    : registry_(registry),
      tabs_(tabs),
      tab_side_(tab_side),
      permissions_(permissions),
      pages_(pages),
      windows_(windows),
      app_lock_(app_lock),
      pool_(pool),
      clock_(clock) {}

platform::NewWindowDecision Popups::handle_new_window(const platform::NewWindowRequest& request) {
    const platform::NewWindowDecision refuse{};
    if (!request.popup.empty()) {
        const auto opener = popup_opener(request.popup);
        return opener ? settle_popup(request, *opener, request.popup) : refuse;
    }
    auto tab = tab_of_page_label(request.opener);
    if (!tab) tab = popup_opener(request.opener);
    if (!tab) return refuse;

    auto opener_url = request.opener_url;
    if (opener_url.empty()) {
        auto state = registry_.lock();
        if (const auto* opener = state->find_tab(*tab)) opener_url = opener->url;
    }
    if (!page_may_open(request.url, opener_url)) {
        if (logs_refusal(*tab))
            logger.warn("[browser] 标签 {} 的网页想打开 {}，不是网页地址，已拒绝", *tab, logged_address(request.url));
        return refuse;
    }
    // A page opens windows at the person's click; by itself only where its site was allowed to.
    if (!request.user_gesture && !permissions_.popups_allowed(*tab, opener_url)) return refuse;
    // A form names no size: a tab, whose page is the view that the engine makes to send it.
    if (request.form) {
        platform::NewWindowDecision tab_decision{.kind = platform::NewWindowDecision::Kind::Tab};
        if (request.view_made) tab_decision.label = open_form_tab(request.url, *tab);
        return tab_decision;
    }
    // The engine tells the size later: the popup waits, and is settled when it is asked for again.
    if (!request.size_known) return {.kind = platform::NewWindowDecision::Kind::Popup, .label = add_popup(*tab)};
    return settle_popup(request, *tab, std::nullopt);
}

platform::NewWindowDecision Popups::settle_popup(const platform::NewWindowRequest& request, TabId opener,
                                                 std::optional<std::string> label) {
    const platform::NewWindowDecision refuse{};
    const auto give_up = [&] {
        if (label) forget_popups({*label});
        return refuse;
    };
    // A link names no size, whatever it opens; a script's window does when it asks for a size, or for an empty page
    // that its opener writes.
    const bool popup = !request.link && (request.size || request.url.empty() || request.url == "about:blank");
    if (!popup) {
        pool_.spawn([this, url = request.url, opener, behind = request.background](std::stop_token) {
            open_link_in_tab(url, opener, behind);
        });
        give_up();
        return {.kind = platform::NewWindowDecision::Kind::Tab};
    }
    std::string window(main_window);
    {
        auto state = registry_.lock();
        if (auto place = state->tab_strip_of(opener)) window = place->first;
    }
    if (app_lock_.is_set() || !windows_.state(window)) return give_up();
    if (!label) label = add_popup(opener);
    logger.info("[browser] 标签 {} 打开了弹窗 {}", opener, *label);
    return {.kind = platform::NewWindowDecision::Kind::Popup, .label = *label};
}

bool Popups::logs_refusal(TabId tab) {
    const auto object = tabs_.open(tab);
    return object &&
           object->popups.with([](PopupState& state) { return state.refusals_logged++; }) < refusals_logged_per_tab;
}

std::string Popups::add_popup(TabId opener) {
    auto label = std::string(popup_label_prefix) + std::to_string(counter_++);
    std::lock_guard lock(openers_mutex_);
    openers_.insert_or_assign(label, opener);
    return label;
}

void Popups::open_link_in_tab(std::string url, TabId opener, bool behind) {
    // The page's report of the same click, when it has come, is taken either way: it would send a later click behind.
    bool background = take_background_link(opener, url) || behind;
    if (!background && sleep_for(background_report_grace, {})) background = take_background_link(opener, url);
    if (auto opened = open_tab_near(url, opener, !background); !opened) {
        logger.warn("[browser] 在新标签页打开链接失败: {}", opened.error().message());
    }
}

void Popups::note_background_link(TabId tab, const std::string& url) {
    const auto object = tabs_.open(tab);
    if (!object) return;
    const auto now = clock_.uptime();
    object->popups.with([&](PopupState& state) {
        drop_old_links(state, now);
        if (state.background_links.size() < background_links_kept)
            state.background_links.push_back({normalized_url(url), now});
    });
}

bool Popups::take_background_link(TabId tab, const std::string& url) {
    const auto object = tabs_.find(tab);
    if (!object) return false;
    const auto wanted = normalized_url(url);
    const auto now = clock_.uptime();
    return object->popups.with([&](PopupState& state) {
        drop_old_links(state, now);
        const auto found = std::ranges::find_if(state.background_links,
                                                [&](const BackgroundLink& link) { return link.url == wanted; });
        if (found == state.background_links.end()) return false;
        state.background_links.erase(found);
        return true;
    });
}

Result<TabId> Popups::open_tab_near(const std::string& url, TabId opener, bool foreground) {
    if (auto parsed = net::Url::parse(url); !parsed) return invalid_input("URL 无效: {}", parsed.error().text);
    return open_inserted(insert_near(url, opener, foreground), url, false);
}

TabId Popups::insert_near(const std::string& url, TabId opener, bool foreground) {
    auto state = registry_.lock();
    std::string window(main_window);
    std::string env = state->windows.front().env;
    if (auto place = state->tab_strip_of(opener)) std::tie(window, env) = *place;
    const bool activate = foreground && state->window_env(window) == env;
    const auto placement = foreground ? TabPlacement{.kind = TabPlacement::Kind::After, .tab = opener}
                                      : TabPlacement{.kind = TabPlacement::Kind::FromOpener, .tab = opener};
    const auto id = state->take_id();
    TabInfo record{.id = id, .env = env, .window = window, .url = url, .loading = true};
    insert_tab_record(state->tab_strip_entry(window, env), std::move(record), placement, activate);
    return id;
}

Result<TabId> Popups::open_inserted(TabId id, const std::string& url, bool sent_form) {
    auto opened = sent_form ? tab_side_.take_form_page(id, url) : tab_side_.open_tab_webview(id, url);
    if (!opened) {
        {
            auto state = registry_.lock();
            if (auto* strip = state->strip_of_tab(id)) remove_tab_from_strip(*strip, id, false);
        }
        tabs_.close(id);
        // The form's view, which no tab took.
        if (sent_form) pages_.close_page(tab_page_label(id));
        tab_side_.emit_tabs_changed();
        return fail(opened.error());
    }
    tab_side_.layout_window();
    tab_side_.emit_tabs_changed();
    return id;
}

std::string Popups::open_form_tab(const std::string& url, TabId opener) {
    // On the main loop, where the engine waits for the view: the record now, and its page in a task, which finds
    // the view made once this answer is back.
    const auto id = insert_near(url, opener, true);
    pool_.spawn([this, id, url](std::stop_token) {
        if (auto opened = open_inserted(id, url, true); !opened) {
            logger.warn("[browser] 在新标签页打开链接失败: {}", opened.error().message());
        }
    });
    return tab_page_label(id);
}

void Popups::spawn_open_in_new_tab(std::string url, TabId opener, bool foreground) {
    pool_.spawn([this, url = std::move(url), opener, foreground](std::stop_token) {
        // The address comes from the page's link, so it meets the page's own limits.
        std::string opener_url;
        {
            auto state = registry_.lock();
            if (const auto* tab = state->find_tab(opener)) opener_url = tab->url;
        }
        if (url.empty() || !page_may_open(url, opener_url)) {
            if (logs_refusal(opener))
                logger.warn("[browser] 在新标签页打开失败: 不能从网页打开 {}", logged_address(url));
            return;
        }
        if (auto opened = open_tab_near(url, opener, foreground); !opened) {
            logger.warn("[browser] 在新标签页打开失败: {}", opened.error().message());
        }
    });
}

std::vector<std::string> Popups::popups_of(const std::vector<TabId>& tabs) {
    std::vector<std::string> labels;
    std::lock_guard lock(openers_mutex_);
    for (const auto& [label, opener] : openers_) {
        if (std::ranges::find(tabs, opener) != tabs.end()) labels.push_back(label);
    }
    return labels;
}

void Popups::forget_popups(const std::vector<std::string>& labels) {
    std::lock_guard lock(openers_mutex_);
    for (const auto& label : labels) openers_.erase(label);
}

void Popups::close_popup(const std::string& label) {
    if (!label.starts_with(popup_label_prefix)) return;
    pages_.perform_popup(label, platform::WindowAction::Close);
    forget_popups({label});
}

void Popups::close_popups_of(const std::vector<TabId>& tabs) {
    const auto popups = popups_of(tabs);
    for (const auto& popup : popups) pages_.perform_popup(popup, platform::WindowAction::Close);
    forget_popups(popups);
}

std::optional<TabId> Popups::popup_opener(const std::string& popup) {
    std::lock_guard lock(openers_mutex_);
    const auto found = openers_.find(popup);
    if (found == openers_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tavik::browser
