/*
 * Turns typed text into an address or a search, and opens, closes, loads, duplicates and reopens
 * tabs. The operations work on the registry in short locked blocks, copy out what they need, and
 * make or close pages with the lock released. A record is written before its page is opened, so a
 * failed open has to be undone: a new tab is taken out again, and an existing one goes back to
 * being blank or asleep. navigate and recover_tab meet in open_new_page when a tab needs a fresh
 * page.
 */
#include "browser/tabs.h"

#include "base/encoding.h"
#include "base/text.h"
#include "browser/strip_edits.h"
#include "net/url.h"

namespace tavik::browser {
namespace {

// Must be a name in the table of search_template: address_for_typed reads the result of this
// lookup without checking it.
constexpr std::string_view default_search_engine = "bing";

/// `{}` is the percent-encoded query.
std::optional<std::string_view> search_template(std::string_view engine) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> engines{{
        {"bing", "https://www.bing.com/search?q={}"},
        {"google", "https://www.google.com/search?q={}"},
        {"duckduckgo", "https://duckduckgo.com/?q={}"},
        {"baidu", "https://www.baidu.com/s?wd={}"},
    }};
    for (const auto& [name, pattern] : engines) {
        // The match is exact and case-sensitive, so "Bing" finds nothing. The returned view stays
        // valid because the table is static.
        if (name == engine) return pattern;
    }
    return std::nullopt;
}

/// A host that people type without a scheme: a name with a top-level domain, an address written out in full, or
/// localhost. "3.14" is a number to search for, though the URL standard reads it as an IPv4 address.
bool looks_like_host(const net::Url& url, std::string_view typed) {
    const auto host = url.host();
    if (host.empty() || !url.username().empty() || !url.password().empty()) return false;
    if (url.ip()) {
        const auto typed_host = typed.substr(0, typed.find_first_of("/?#:"));
        return typed.starts_with('[') || std::ranges::count(typed_host, '.') == 3;
    }
    // A port is enough to make a bare name a host, so "myhost:8080" passes while "myhost" alone is
    // searched.
    if (url.port() || host == "localhost") return true;
    const auto dot = host.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const auto top = std::string_view(host).substr(dot + 1);
    // The last label must look like a top-level domain: "example.com" passes, "a.b1" fails on its
    // digit, "c.d" on its length, and "example." because nothing follows the dot. Punycode labels
    // may hold digits and hyphens, hence the prefix test.
    return top.size() >= 2 && (top.starts_with("xn--") || std::ranges::all_of(top, is_ascii_alpha));
}

}  // namespace

// Tries the readings in order: an address with its scheme, a host without one, another scheme to
// refuse, and last a search. Text with a space or tab inside skips the first three, so
// "example.com news" is searched.
Result<std::string> address_for_typed(std::string_view typed, std::string_view engine) {
    const auto text = trim(typed);
    if (text.empty()) return invalid_input("请输入网址或搜索内容");
    const bool one_word = std::ranges::none_of(text, [](char c) { return c == ' ' || c == '\t'; });
    if (one_word) {
        if (text == "about:blank") return std::string(text);
        // Parsing alone proves little: "localhost:8080" is also a valid URL whose scheme is
        // "localhost". Anything that isn't http or https therefore goes on to the guess below.
        if (auto url = net::Url::parse(text); url && url->is_http()) return url->href();
        // Without a scheme: "example.com/a", "localhost:8080", "10.0.0.1" are addresses.
        const auto guessed = net::Url::parse(fmt::format("http://{}", text));
        if (guessed && looks_like_host(*guessed, text)) {
            const bool local = guessed->host() == "localhost" || guessed->ip();
            if (local) return guessed->href();
            return fmt::format("https://{}",
                               std::string_view(guessed->href()).substr(std::string_view("http://").size()));
        }
        // Scripts, files and every other scheme typed in stay out of the tabs.
        if (net::Url::parse(text)) return invalid_input("标签页只打开 http 和 https 网址");
    }
    auto pattern = search_template(trim(engine));
    if (!pattern) pattern = search_template(default_search_engine);
    // The text is an argument and not part of the pattern, so braces typed into it have no effect
    // on the formatting.
    return fmt::format(fmt::runtime(*pattern), percent_encode(text));
}

// An address that doesn't parse is refused before an id is taken or a record made. Without an
// address the tab is blank and no page is opened for it.
Result<TabId> Browser::open_tab(const std::string& window, std::optional<std::string> url, TabPlacement placement,
                                bool activate) {
    if (url) {
        if (auto parsed = net::Url::parse(*url); !parsed) return invalid_input("URL 无效: {}", parsed.error().text);
    }
    TabId id = 0;
    {
        auto state = registry_.lock();
        // A strip of a window that isn't there would hold tabs that nobody sees.
        if (!state->find_window(window)) return not_found("浏览器窗口 {} 不存在", window);
        // The tab joins the strip of the environment that the window shows now; a window can have
        // strips of other environments too.
        const auto env = state->window_env(window);
        id = state->take_id();
        TabInfo tab{.id = id,
                    .env = env,
                    .window = window,
                    .url = url.value_or(""),
                    .loading = url.has_value(),
                    .blank = !url.has_value()};
        insert_tab_record(state->tab_strip_entry(window, env), std::move(tab), placement, activate);
    }
    if (url) {
        // The record is in its strip by now and the lock is released, so a failure has to take the
        // tab out again before the error is passed on.
        if (auto opened = page_maker_.open(id, *url); !opened) {
            drop_unopened_tab(id);
            return tl::unexpected(std::move(opened).error());
        }
    }
    layout_window();
    emit_tabs_changed();
    return id;
}

// Undoes the insert of open_tab. The last argument of the removal is false, as for a tab that
// merely moves between windows, where close_tab passes true.
void Browser::drop_unopened_tab(TabId id) {
    {
        auto state = registry_.lock();
        if (auto* strip = state->strip_of_tab(id)) remove_tab_from_strip(*strip, id, false);
    }
    tabs_.close(id);
    emit_tabs_changed();
}

// Closing an id that no strip holds is a success. What has to go along with the tab is worked out
// under the lock, and the page, the window and the environment are closed after it is released.
Status Browser::close_tab(TabId id) {
    std::optional<TabInfo> removed;
    std::optional<std::string> emptied_window;
    std::optional<std::string> emptied_env;
    {
        auto state = registry_.lock();
        if (auto place = state->tab_strip_of(id)) {
            const auto& window = place->first;
            const auto& env = place->second;
            removed = remove_tab_from_strip(*state->find_strip(window, env), id, true);
            // Counted after the removal and over the strips of every window: a temporary
            // environment ends with its last tab anywhere, not with the last one in this window.
            const bool env_empty = std::ranges::all_of(
                state->strips, [&](const TabStrip& strip) { return strip.env != env || strip.tabs.empty(); });
            if (is_temp_env(env) && env_empty) emptied_env = env;
            // A detached window goes with its last tab, the main window stays. Dropping the strips
            // comes after the removal, so what the strip remembers as closed is handed on with the
            // rest.
            if (window != main_window && state->window_has_no_tabs(window)) {
                drop_window_strips(*state, window);
                emptied_window = window;
            }
        }
        state->tab_side_table.erase(id);
    }
    if (removed && is_live(*removed)) page_maker_.close({id});
    forget_tab_focus(id);
    if (removed) tabs_.close(id);
    if (emptied_window) windows_.close(*emptied_window);
    // For an emptied environment the rest is left to close_env, and this method sends no layout or
    // event of its own.
    if (emptied_env) {
        env_tabs_.close_env(*emptied_env);
    } else {
        layout_window();
        emit_tabs_changed();
    }
    return {};
}

// A tab with an address is opened again near the first through popups_. A blank tab, or one
// without an address, gets a blank neighbour right after it.
Result<TabId> Browser::duplicate_tab(TabId id) {
    std::string window;
    std::optional<std::string> url;
    {
        auto state = registry_.lock();
        const auto* tab = state->find_tab(id);
        if (!tab) return not_found("标签页不存在");
        window = tab->window;
        if (!tab->blank && !tab->url.empty()) url = tab->url;
    }
    if (url) return popups_.open_tab_near(*url, id, true);
    return open_tab(window, std::nullopt, {.kind = TabPlacement::Kind::After, .tab = id}, true);
}

Result<std::optional<TabId>> Browser::reopen_closed_tab(const std::string& window) {
    std::optional<ClosedTab> closed;
    {
        auto state = registry_.lock();
        auto* strip = state->find_strip(window, state->window_env(window));
        if (!strip || strip->closed.empty()) return std::nullopt;
        // Takes the tab closed last. It leaves the list under the same lock that found it, so two
        // calls can't reopen the same one.
        closed = std::move(strip->closed.back());
        strip->closed.pop_back();
    }
    return TRY(open_tab(window, closed->url, {.kind = TabPlacement::Kind::At, .index = closed->index}, true));
}

// Turns the active tab into the new-tab page in place, keeping its id. It opens a tab at the end
// instead when the window has no active tab or the page still downloads, and does nothing when the
// tab is blank already.
Status Browser::show_new_tab_page(const std::string& window) {
    std::optional<TabId> active;
    bool blank = false;
    {
        auto state = registry_.lock();
        active = state->window_active_tab(window);
        if (const auto* tab = active ? state->find_tab(*active) : nullptr) blank = tab->blank;
    }
    const TabPlacement at_end{.kind = TabPlacement::Kind::End};
    if (!active) return open_tab(window, std::nullopt, at_end, true).map([](TabId) {});
    if (blank) return {};
    // A page that downloads keeps its page; the new-tab page opens beside it.
    if (downloads_.has_unfinished(*active)) return open_tab(window, std::nullopt, at_end, true).map([](TabId) {});

    // The lock was released since the tab was looked up, so the tab may be gone; change_tab then
    // returns false and no page is closed. Pin, group and mute are not reset.
    const bool there = change_tab(*active, [](TabInfo& tab) {
        tab.blank = true;
        tab.asleep = false;
        tab.url.clear();
        tab.title.clear();
        tab.loading = false;
        tab.crashed.reset();
        tab.unreachable.reset();
        tab.unresponsive = tab.audible = tab.can_go_back = tab.can_go_forward = false;
        tab.readerable = tab.reader = tab.translated = false;
    });
    if (!there) return {};
    page_maker_.close({*active});
    layout_window();
    emit_tabs_changed();
    return {};
}

Status Browser::navigate(const std::string& window, const std::string& typed) {
    // Resolved before anything else, so text that is refused leaves the tabs untouched.
    const auto url = TRY(address_for_typed(typed, settings_.get_or("browser.search_engine", "")));
    std::optional<TabId> active;
    bool has_page = false;
    {
        auto state = registry_.lock();
        active = state->window_active_tab(window);
        if (const auto* tab = active ? state->find_tab(*active) : nullptr) {
            // A crashed page can't load anything, so it counts as no page and the tab gets a new
            // one below.
            has_page = is_live(*tab) && !tab->crashed;
        }
    }
    if (!active) return open_tab(window, url, {.kind = TabPlacement::Kind::End}, true).map([](TabId) {});

    // The record and the tab object must both have a page before the address is loaded into it.
    // Blank, sleeping and crashed tabs fall through to open_new_page, in the same tab.
    if (const auto object = tabs_.find(*active); has_page && object && object->has_page()) {
        change_tab(*active, [&](TabInfo& tab) {
            tab.url = url;
            tab.loading = true;
        });
        pages_.load(object->page_label(), url);
        return {};
    }
    return open_new_page(*active, url);
}

Status Browser::recover_tab(TabId id) {
    std::string url;
    {
        auto state = registry_.lock();
        const auto* tab = state->find_tab(id);
        if (!tab) return not_found("标签页不存在");
        // The new-tab page has no page to lose.
        if (tab->blank) return {};
        url = tab->url.empty() ? "about:blank" : tab->url;
    }
    return open_new_page(id, url);
}

// Marks the tab as loading, closes what page it has and opens another under the same id.
Status Browser::open_new_page(TabId id, const std::string& url) {
    bool was_blank = false;
    {
        auto state = registry_.lock();
        auto* tab = state->find_tab(id);
        if (!tab) return not_found("标签页不存在");
        // Must be read before the flag is cleared below; the rollback depends on it.
        was_blank = tab->blank;
        tab->url = url;
        tab->blank = tab->asleep = tab->unresponsive = false;
        tab->crashed.reset();
        tab->unreachable.reset();
        tab->loading = true;
    }
    emit_tabs_changed();
    // What is left of a crashed or stuck page goes first: the new one takes its label.
    page_maker_.close({id});
    if (auto opened = page_maker_.open(id, url); !opened) {
        // The tab has no page at this point. One that was blank becomes blank again with its
        // address cleared; any other is marked asleep and keeps the new address.
        change_tab(id, [&](TabInfo& tab) {
            tab.blank = was_blank;
            tab.asleep = !was_blank;
            tab.loading = false;
            if (was_blank) tab.url.clear();
        });
        return tl::unexpected(std::move(opened).error());
    }
    layout_window();
    emit_tabs_changed();
    return {};
}

// Copies the ids first, since close_tab removes tabs and can drop whole strips from the lists
// walked here.
void Browser::close_all_tabs() {
    std::vector<TabId> ids;
    {
        auto state = registry_.lock();
        for (const auto& strip : state->strips) {
            for (const auto& tab : strip.tabs) ids.push_back(tab.id);
        }
    }
    for (const auto id : ids) close_tab(id);
}

Status Browser::collapse_group(TabId group, bool collapsed) {
    std::optional<TabId> handed_to;
    {
        auto state = registry_.lock();
        auto* strip = strip_of_group(*state, group);
        if (!strip) return not_found("标签分组不存在");
        strip->find_group(group)->collapsed = collapsed;
        // A collapsed group can't show the active tab: the nearest tab outside it takes over, when there is one.
        const auto* active = strip->active ? strip->find_tab(*strip->active) : nullptr;
        if (collapsed && active && active->group == group) {
            // The group holds the active tab, so first_of_group has something to find. If no open
            // tab is left outside the group, the active tab stays as it is.
            if (auto other = nearest_open_tab(*strip, *first_of_group(*strip, group))) {
                strip->active = other;
                // Only a strip that its window shows now needs the tab really activated. In a
                // strip of another environment, changing the active id is enough.
                if (strip->env == state->window_env(strip->window)) handed_to = other;
            }
        }
        normalize_groups(*strip);
    }
    if (handed_to) return activate_tab(*handed_to);
    emit_tabs_changed();
    return {};
}

// Builds the record itself instead of calling open_tab, because the group's strip may belong to an
// environment other than the one its window shows.
Result<TabId> Browser::open_tab_in_group(TabId group) {
    TabId id = 0;
    {
        auto state = registry_.lock();
        auto* strip = strip_of_group(*state, group);
        if (!strip) return not_found("标签分组不存在");
        // Relies on a group having at least one tab.
        const auto last = strip->tabs[*last_of_group(*strip, group)].id;
        id = state->take_id();
        TabInfo tab{.id = id, .env = strip->env, .window = strip->window, .blank = true};
        insert_tab_record(*strip, std::move(tab), {.kind = TabPlacement::Kind::After, .tab = last}, true);
    }
    layout_window();
    emit_tabs_changed();
    return id;
}

}  // namespace tavik::browser
