/*
 * Binds named commands to the browser's tab operations. Strip edits change the registry under its
 * lock, note whether anything changed, and send the change event once the lock is released. The
 * history command reads the active tab's state first and then drives its page, or has the page
 * rebuilt on the task pool when a reload finds it stuck. Opening and navigating take their window
 * from the caller's label, after the app lock has been checked. The handlers hold the browser, the
 * pages, the pool and the lock by reference, so these must outlive the command table.
 */
#include "base/log.h"
#include "base/text.h"
#include "browser/browser.h"
#include "browser/strip_edits.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

/// Edits the strip that holds the tab, with the registry locked; `edit` says whether the pages must hear of it.
template <class Edit>
void edit_strip_of_tab(Browser& browser, TabId id, Edit edit) {
    // Set inside the block and read after it, so the event goes out with the registry unlocked. A
    // tab that is in no strip leaves it false, and the command then does nothing without an error.
    bool changed = false;
    {
        auto state = browser.registry().lock();
        if (auto* strip = state->strip_of_tab(id)) changed = edit(*strip);
    }
    if (changed) browser.layout().emit_tabs_changed();
}

// The same edit with the strip looked up by group. An unknown group is passed over in silence
// here, while update_group answers not_found for it.
template <class Edit>
void edit_strip_of_group(Browser& browser, TabId group, Edit edit) {
    bool changed = false;
    {
        auto state = browser.registry().lock();
        if (auto* strip = strip_of_group(*state, group)) changed = edit(*strip);
    }
    if (changed) browser.layout().emit_tabs_changed();
}

// Sets the flag rather than toggling it. Muting a muted tab sends no event, but the flag still
// goes to the page.
Status mute_tab(Browser& browser, platform::TabPages& pages, TabId id, bool muted) {
    bool changed = false;
    {
        auto state = browser.registry().lock();
        auto* tab = state->find_tab(id);
        if (!tab) return not_found("标签页不存在");
        // Has to be compared before the assignment, which overwrites the old value.
        changed = tab->muted != muted;
        tab->muted = muted;
    }
    if (changed) browser.layout().emit_tabs_changed();
    // A tab without a page takes the flag to the page it gets.
    pages.set_muted(tab_page_label(id), muted);
    return {};
}

// Answers with the id of the group that the tab ended up in. A pinned tab is refused, and so is a
// group that put_tab_in_group can't use in the strip that holds the tab.
Result<TabId> group_tab(Browser& browser, TabId id, std::optional<TabId> group) {
    bool pinned = false;
    std::optional<TabId> joined;
    {
        auto state = browser.registry().lock();
        auto* strip = state->strip_of_tab(id);
        if (!strip) return not_found("标签页不存在");
        pinned = strip->find_tab(id)->pinned;
        // The callback runs while the registry is still locked, so it can take an id from the same
        // counter that numbers the tabs.
        if (!pinned) joined = put_tab_in_group(*strip, id, group, [&] { return state->take_id(); });
    }
    // The event goes out before the two refusals below, so it is sent for a refused grouping as
    // well.
    browser.layout().emit_tabs_changed();
    if (pinned) return invalid_input("固定的标签不能分组");
    // Reading *group relies on put_tab_in_group coming back empty only when a group was named.
    if (!joined) return invalid_input("标签分组 {} 不在这个标签所在的窗口", *group);
    return *joined;
}

// An absent title or color leaves that part as it is. The color is checked before anything is
// written, so a bad color together with a good title changes neither. The title is trimmed before
// it is cut to length, so leading spaces don't use up its characters.
Status update_group(Browser& browser, TabId group, std::optional<std::string> title, std::optional<std::string> color) {
    if (color && !is_one_of(*color, group_colors)) return invalid_input("不认识的分组颜色：{}", *color);
    {
        auto state = browser.registry().lock();
        auto* strip = strip_of_group(*state, group);
        if (!strip) return not_found("标签分组不存在");
        auto* entry = strip->find_group(group);
        if (title) entry->title = first_chars(trim(*title), group_title_chars);
        if (color) entry->color = *color;
    }
    browser.layout().emit_tabs_changed();
    return {};
}

// The ids are copied out first, because close_tab locks the registry itself and takes tabs out of
// the strip that this loop walks.
void close_group(Browser& browser, TabId group) {
    std::vector<TabId> ids;
    {
        auto state = browser.registry().lock();
        if (const auto* strip = strip_of_group(*state, group)) {
            for (const auto& tab : strip->tabs) {
                // A tab without a group compares unequal to any id, so ungrouped tabs stay.
                if (tab.group == group) ids.push_back(tab.id);
            }
        }
    }
    for (const auto id : ids) browser.close_tab(id);
}

enum class PageStep { Back, Forward, Reload, Stop };

/// Back, forward, reload and stop in the window's active page. A reload of a page that crashed or stopped
/// answering makes it anew.
Status step_active_page(Browser& browser, platform::TabPages& pages, TaskPool& pool, const std::string& window,
                        const std::string& action) {
    static constexpr std::array<std::pair<std::string_view, PageStep>, 4> steps{{
        {"back", PageStep::Back},
        {"forward", PageStep::Forward},
        {"reload", PageStep::Reload},
        {"stop", PageStep::Stop},
    }};
    // Compares just the name in each pair. An unknown action is refused before the registry is
    // touched.
    const auto step = std::ranges::find(steps, action, &std::pair<std::string_view, PageStep>::first);
    if (step == steps.end()) return invalid_input("未知的浏览器动作: {}", action);

    std::optional<TabId> active;
    bool live = false;
    bool stuck = false;
    std::optional<std::string> failed_address;
    {
        auto state = browser.registry().lock();
        active = state->window_active_tab(window);
        // A window without an active tab gives a null tab here and leaves the flags below false.
        if (const auto* tab = active ? state->find_tab(*active) : nullptr) {
            live = is_live(*tab);
            stuck = live && (tab->unresponsive || tab->crashed);
            if (live && tab->unreachable) failed_address = tab->url;
        }
    }
    // With no live page there is nothing to step through, and the command succeeds without doing
    // anything.
    if (!live) return {};
    // Just the reload is turned into a rebuild; the other steps still go to the page. This test
    // comes before the one for a failed address, so a tab that is both crashed and unreachable is
    // rebuilt, and recover_tab takes the address from its record. The command answers at once, so
    // a failed rebuild shows up in the log and not in the answer.
    if (step->second == PageStep::Reload && stuck) {
        pool.spawn([&browser, id = *active](std::stop_token) {
            if (auto rebuilt = browser.recover_tab(id); !rebuilt) {
                logger.warn("[browser] 重建卡住的网页失败: {}", rebuilt.error());
            }
        });
        return {};
    }
    const auto label = tab_page_label(*active);
    // The page holds the document before the one that failed: a reload tries the failed address again.
    if (step->second == PageStep::Reload && failed_address) {
        pages.load(label, *failed_address);
        return {};
    }
    switch (step->second) {
        case PageStep::Back:
            pages.go_back(label);
            break;
        case PageStep::Forward:
            pages.go_forward(label);
            break;
        case PageStep::Reload:
            pages.reload(label);
            break;
        case PageStep::Stop:
            pages.stop_loading(label);
            break;
    }
    return {};
}

// Activates the tab in whichever window holds it. The window is looked up first, under the lock,
// and raised only after the activation has succeeded.
Status activate_from(Browser& browser, const desktop::LockFlag& lock, TabId id, const CallingWindow& caller) {
    TRY(lock.require_app_unlocked());
    std::string window;
    {
        auto state = browser.registry().lock();
        const auto place = state->tab_strip_of(id);
        if (!place) return not_found("标签页不存在");
        window = place->first;
    }
    TRY(browser.activate_tab(id));
    // A browser window that activates one of its own tabs is not raised. A tab in another window,
    // or a caller that is no browser window, brings the tab's window to the front.
    if (window != caller.label || !check_browser_window_label(caller)) browser.windows().bring_to_front(window);
    return {};
}

// The inner lambdas capture the command's arguments by reference. That holds because the two edit
// helpers call them before returning; an edit that ran later would need copies.
void register_strip_commands(CommandTable& table, Browser& browser, platform::TabPages& pages) {
    table.sync("browser_tab_close", {"id"}, [&](TabId id) { return browser.close_tab(id); });
    table.sync("browser_tab_move", {"id", "to"}, [&](TabId id, size_t to) {
        edit_strip_of_tab(browser, id, [&](TabStrip& strip) { return move_tab(strip, id, to); });
    });
    table.sync("browser_tab_pin", {"id", "pinned"}, [&](TabId id, bool pinned) {
        edit_strip_of_tab(browser, id, [&](TabStrip& strip) { return set_tab_pinned(strip, id, pinned); });
    });
    table.sync("browser_tab_ungroup", {"id"}, [&](TabId id) {
        edit_strip_of_tab(browser, id, [&](TabStrip& strip) { return ungroup_tab(strip, id); });
    });
    table.sync("browser_tab_dismiss_unresponsive", {"id"}, [&](TabId id) {
        // Clears the flag and returns what it was, so dismissing a notice that is already gone
        // sends no event. find_tab can't come back null, as the strip was found through this very
        // tab.
        edit_strip_of_tab(browser, id,
                          [&](TabStrip& strip) { return std::exchange(strip.find_tab(id)->unresponsive, false); });
    });
    table.sync("browser_tab_mute", {"id", "muted"},
               [&](TabId id, bool muted) { return mute_tab(browser, pages, id, muted); });
    table.sync("browser_tab_group", {"id", "group"},
               [&](TabId id, std::optional<TabId> group) { return group_tab(browser, id, group); });
    table.sync("browser_group_update", {"group", "title", "color"},
               [&](TabId group, std::optional<std::string> title, std::optional<std::string> color) {
                   return update_group(browser, group, std::move(title), std::move(color));
               });
    table.sync("browser_group_dissolve", {"group"}, [&](TabId group) {
        edit_strip_of_group(browser, group, [&](TabStrip& strip) { return dissolve_group(strip, group); });
    });
    table.sync("browser_group_move", {"group", "to"}, [&](TabId group, size_t to) {
        edit_strip_of_group(browser, group, [&](TabStrip& strip) { return move_group(strip, group, to); });
    });
    table.sync("browser_group_close", {"group"}, [&](TabId group) { close_group(browser, group); });
}

void register_page_area_commands(CommandTable& table, Browser& browser, platform::TabPages& pages, TaskPool& pool) {
    table.sync("browser_tab_drop_area", {"area"}, [&](std::optional<TabDropArea> area, CallingWindow caller) -> Status {
        // TRY leaves the handler with the error, so a caller that is no browser window never gets
        // as far as setting an area. An absent area clears the one stored for the window.
        browser.windows().set_drop_area(TRY(check_browser_window_label(caller)), std::move(area));
        return {};
    });
    table.sync("browser_history", {"action"}, [&](const std::string& action, CallingWindow caller) -> Status {
        return step_active_page(browser, pages, pool, TRY(check_browser_window_label(caller)), action);
    });
}

// Where unlocked_browser_window is used, the lock and the caller's label are both checked before
// the browser is asked for anything, and the label it returns is the window that the tab goes to.
void register_opening_commands(CommandTable& table, Browser& browser, const desktop::LockFlag& lock) {
    table.async(
        "browser_tab_new", {"url", "activate"},
        [&](std::optional<std::string> url, std::optional<bool> activate, CallingWindow caller) -> Result<TabId> {
            const auto window = TRY(unlocked_browser_window(lock, caller));
            // Without a url the tab is blank, and without `activate` it becomes the active one.
            return browser.open_tab(window, std::move(url), {.kind = TabPlacement::Kind::End}, activate.value_or(true));
        });
    table.async("browser_navigate", {"url"}, [&](const std::string& url, CallingWindow caller) -> Status {
        return browser.navigate(TRY(unlocked_browser_window(lock, caller)), url);
    });
    table.async("browser_tab_activate", {"id"},
                [&](TabId id, CallingWindow caller) { return activate_from(browser, lock, id, caller); });
    table.async("browser_tab_duplicate", {"id"}, [&](TabId id) -> Result<TabId> {
        TRY(lock.require_app_unlocked());
        return browser.duplicate_tab(id);
    });
    table.async("browser_tab_reopen_closed", {}, [&](CallingWindow caller) -> Result<std::optional<TabId>> {
        // With nothing left to reopen the answer is a success that holds no id.
        return browser.reopen_closed_tab(TRY(unlocked_browser_window(lock, caller)));
    });
    table.async("browser_show_new_tab_page", {}, [&](CallingWindow caller) -> Status {
        return browser.show_new_tab_page(TRY(unlocked_browser_window(lock, caller)));
    });
    table.async("browser_tab_recover", {"id"}, [&](TabId id) -> Status {
        TRY(lock.require_app_unlocked());
        return browser.recover_tab(id);
    });
    table.async("browser_group_collapse", {"group", "collapsed"},
                [&](TabId group, bool collapsed) { return browser.collapse_group(group, collapsed); });
    table.async("browser_group_new_tab", {"group"}, [&](TabId group) { return browser.open_tab_in_group(group); });
    table.async("browser_close_all", {}, [&](CallingWindow caller) -> Status {
        // The label is checked but not used further: close_all_tabs goes through the strips of
        // every window, not just the caller's.
        TRY(check_browser_window_label(caller));
        browser.close_all_tabs();
        return {};
    });
}

}  // namespace

// The pool serves the rebuild behind a reload, the lock serves the opening commands, and the pages
// serve muting and history.
void register_tab_commands(CommandTable& table, Browser& browser, const desktop::LockFlag& lock,
                           platform::TabPages& pages, TaskPool& pool) {
    register_strip_commands(table, browser, pages);
    register_page_area_commands(table, browser, pages, pool);
    register_opening_commands(table, browser, lock);
}

}  // namespace tavik::browser
