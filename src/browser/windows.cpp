/*
 * Manages the detached browser windows: places and opens them, moves tabs between windows, hands
 * their tabs back when they close, and reopens the saved ones. Free functions do the geometry from
 * plain window states, and the methods of Windows feed them live ones. Dragging, detaching and
 * returning share move_tab_into_window, which checks under the registry lock, moves the page with
 * the lock released, and checks again before it moves the record. Drop areas have a mutex of their
 * own. Window events arrive through watch; returning tabs and restoring windows run on the pool.
 */
#include "browser/windows.h"

#include <cmath>

#include "base/log.h"
#include "browser/strip_edits.h"

namespace tavik::browser {
namespace {

using platform::WindowAction;
using platform::WindowEvent;

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};

// In logical pixels, as are the two cursor offsets below: at a scale of 1.5 a new window lies 48
// physical pixels right of and below its source.
constexpr double cascade_offset = 32;
// Where the pointer falls inside a window opened under it, counted from the window's corner. At a
// scale of 2 the corner lies 360 pixels left of the pointer and 36 above it.
constexpr double cursor_offset_x = 180;
constexpr double cursor_offset_y = 18;
/// A window opened under the pointer takes at most this much of its screen, so that it lies on the screen and the
/// window it came from still shows around it.
constexpr double largest_share_of_screen = 0.9;
/// A page on its way to another window waits outside every screen.
constexpr double parked_page_x = -10000;
// Keeps a parked page from getting an empty size when the target's page area is very small.
constexpr double least_page_side = 80;
// Stands in while the target window has no page area on record.
constexpr EmbedRect page_area_unknown{0, 0, 1024, 768};

constexpr std::string_view tab_gone = "标签页不存在";
constexpr std::string_view window_gone = "这个浏览器窗口已经关了";
constexpr std::string_view other_env = "这个标签属于别的浏览环境，不能放进这个窗口";

// Clamps before the cast, because converting a double outside the range of int32_t is undefined.
int32_t clamped_round(double value) {
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(std::round(value), low, high));
}

// Tests for the prefix that next_label writes; the main window's events are told apart from the
// others by it.
bool is_detached(std::string_view label) {
    return label.starts_with("browser-");
}

// The oldest entry is at the front and goes first when the list is too long. No position is kept,
// as the old one counted tabs in another strip.
void append_closed(TabStrip& strip, std::string url) {
    strip.closed.push_back({.url = std::move(url), .index = no_position});
    if (strip.closed.size() > closed_tabs_kept) strip.closed.erase(strip.closed.begin());
}

/// Shrinks the window to fit the part of the screen that windows may take, and moves it inside that part.
void keep_on_screen(NewWindowPlacement& placement, const platform::Monitor& monitor, double scale) {
    // Falls back to the whole screen when the monitor reports an empty work area.
    const auto& area = monitor.work_area.width > 0 && monitor.work_area.height > 0 ? monitor.work_area : monitor.bounds;
    auto& size = placement.size;
    // The area is physical and the size logical, hence the division: a work area 1920 wide at a
    // scale of 1.5 allows 1920 / 1.5 * 0.9 = 1152.
    size.width = std::min(size.width, static_cast<int>(area.width / scale * largest_share_of_screen));
    size.height = std::min(size.height, static_cast<int>(area.height / scale * largest_share_of_screen));
    // In an area that starts at 0 and is 1920 long, a window 1200 long may start between 0 and
    // 720, so a corner at 900 moves to 720. The max keeps the upper bound from falling below the
    // lower one, which std::clamp forbids; a window longer than its area starts where the area
    // does.
    const auto fit = [](int corner, int start, int length, double extent) {
        return std::clamp(corner, start, std::max(start, start + length - static_cast<int>(std::lround(extent))));
    };
    // The caller must have set the corner already.
    auto& corner = *placement.corner;
    corner.x = fit(corner.x, area.x, area.width, size.width * scale);
    corner.y = fit(corner.y, area.y, area.height, size.height * scale);
}

/// A point of the screen (physical) in the window's page, in its logical pixels.
std::pair<double, double> in_page(const platform::WindowState& window, platform::Point point) {
    // The client area sits at the bottom of the frame, with the side border's width below it too.
    const double scale = window.scale > 0 ? window.scale : 1;
    // With an outer size of 816 by 639 and an inner one of 800 by 600 the border is 8, and the
    // client area starts 639 - 600 - 8 = 31 below the top of the frame.
    const int border = std::max(0, (window.outer.width - window.inner.width) / 2);
    const double client_x = window.outer.x + border;
    const double client_y = window.outer.y + window.outer.height - window.inner.height - border;
    return {(point.x - client_x) / scale, (point.y - client_y) / scale};
}

}  // namespace

// Forgets a detached window and leaves its addresses to the main window's recently closed tabs.
// The caller holds the registry lock. The ids returned are tabs whose pages are still open; for a
// window without tabs the list is empty. The main window is left untouched.
std::vector<TabId> drop_window_strips(TabsState& state, const std::string& label) {
    if (label == main_window) return {};
    std::vector<TabStrip> dropped;
    // The strips are moved out before the main window's strip is looked up, since that lookup
    // works on the same list.
    std::erase_if(state.strips, [&](TabStrip& strip) {
        if (strip.window != label) return false;
        dropped.push_back(std::move(strip));
        return true;
    });

    std::vector<TabId> live;
    for (auto& strip : dropped) {
        // Closed addresses go first and those of open tabs after them. Reopening takes from the
        // back, so the tabs that were still open come back first, and they are the last to fall
        // out when the list is full.
        std::vector<std::string> addresses;
        for (auto& closed : strip.closed) addresses.push_back(std::move(closed.url));
        for (const auto& tab : strip.tabs) {
            if (is_live(tab)) live.push_back(tab.id);
            if (!tab.blank && !tab.url.empty()) addresses.push_back(tab.url);
        }
        // Each strip hands its addresses to the main window's strip of the same environment, so
        // environments don't mix.
        auto& main = state.tab_strip_entry(main_window, strip.env);
        for (auto& address : addresses) append_closed(main, std::move(address));
    }
    std::erase_if(state.windows, [&](const WindowEntry& window) { return window.label == label; });
    return live;
}

// Finds where a returning tab goes in the main window, which may have changed since it left. The
// old neighbours count for more than the old index. If B left A, B, C and the strip is now C, A,
// its next tab C is found at 0 and B goes in front of it. Without a remembered spot or a strip to
// return to, there is no index and the tab goes to the end.
std::optional<size_t> return_index(const TabsState& state, TabId id) {
    const auto spot = state.tab_side_table.find(id);
    const auto env = state.tab_env_of(id);
    if (spot == state.tab_side_table.end() || !env) return std::nullopt;
    const auto main = std::ranges::find_if(
        state.strips, [&](const TabStrip& strip) { return strip.window == main_window && strip.env == *env; });
    if (main == state.strips.end()) return std::nullopt;

    // Bound by position, so the names depend on the order of the members of ReturnSpot.
    const auto& [prev, next, index] = spot->second;
    if (next) {
        if (const auto found = main->index_of(*next)) return *found;
    }
    if (prev) {
        if (const auto found = main->index_of(*prev)) return *found + 1;
    }
    // Both neighbours are gone: the old index is used, cut to the end of a strip that has become
    // shorter.
    return std::min(index, main->tabs.size());
}

// Works out the size in logical pixels and the corner in physical ones, the units in which create
// takes them. The size is that of the source's page area. Without a corner the new window isn't
// moved after it opens.
NewWindowPlacement place_new_window(const std::optional<platform::WindowState>& source, bool at_cursor,
                                    std::optional<platform::Point> cursor,
                                    const std::vector<platform::Monitor>& monitors) {
    double scale = 1;
    NewWindowPlacement placement{.size = {default_window_width, default_window_height}};
    if (source) {
        scale = source->scale > 0 ? source->scale : 1;
        placement.size = {static_cast<int>(std::lround(source->inner.width / scale)),
                          static_cast<int>(std::lround(source->inner.height / scale))};
    }

    if (!at_cursor) {
        if (source) {
            const int32_t offset = clamped_round(cascade_offset * scale);
            placement.corner = platform::Point{source->outer.x + offset, source->outer.y + offset};
        }
        return placement;
    }
    if (!cursor) return placement;
    const platform::Monitor* under = nullptr;
    // The right and bottom edges don't count, so a pointer on the border between two screens
    // belongs to one of them. The scale of that screen replaces the source's, because the window
    // will lie there. A pointer outside the known screens keeps the source's scale, and nothing is
    // fitted.
    for (const auto& monitor : monitors) {
        const auto& bounds = monitor.bounds;
        if (cursor->x >= bounds.x && cursor->x < bounds.x + bounds.width && cursor->y >= bounds.y &&
            cursor->y < bounds.y + bounds.height) {
            under = &monitor;
            scale = monitor.scale > 0 ? monitor.scale : 1;
        }
    }
    placement.corner = platform::Point{clamped_round(cursor->x - cursor_offset_x * scale),
                                       clamped_round(cursor->y - cursor_offset_y * scale)};
    if (under) keep_on_screen(placement, *under, scale);
    return placement;
}

// Reaches one strip height above and below the strip: with y at 0 and a height of 40, a point from
// -40 up to but not including 80 is near. Sideways there is no such margin.
bool near_strip(const platform::WindowState& window, const TabDropArea& area, platform::Point point) {
    const auto [x, y] = in_page(window, point);
    const auto& rect = area.rect;
    return x >= rect.x && x < rect.x + rect.w && y >= rect.y - rect.h && y < rect.y + 2 * rect.h;
}

// Counts the tabs whose middle lies left of the pointer, so with middles at 100, 300 and 500 a
// drop at 320 gives 2. The dragged tab isn't counted, which makes the index right for the strip
// without it. A point outside the strip itself gives none.
std::optional<size_t> drop_index(const platform::WindowState& window, const TabDropArea& area, platform::Point point,
                                 TabId dragged) {
    const auto [x, y] = in_page(window, point);
    const auto& rect = area.rect;
    if (x < rect.x || x >= rect.x + rect.w || y < rect.y || y >= rect.y + rect.h) return std::nullopt;
    size_t index = 0;
    for (const auto& tab : area.tabs) {
        if (tab.id != dragged && tab.midpoint < x) ++index;
    }
    return index;
}

// Hands back the label so that callers can use it as the window to act on.
Result<std::string> check_browser_window_label(const CallingWindow& caller) {
    if (caller.label == main_window || caller.label.starts_with("browser-")) return caller.label;
    return permission_denied.direct("窗口 {} 不能操作内置浏览器", caller.label);
}

// The lock is checked first, so in a locked app the caller learns of the lock and not whether its
// label would do.
Result<std::string> unlocked_browser_window(const desktop::LockFlag& lock, const CallingWindow& caller) {
    TRY(lock.require_app_unlocked());
    return check_browser_window_label(caller);
}

void Windows::bring_to_front(const std::string& label) {
    auto& windows = windows_;
    if (!windows.exists(label)) return;
    windows.bring_forward(label);
    // Above every other window, without staying there.
    windows.perform(label, platform::WindowAction::KeepOnTop);
    windows.perform(label, platform::WindowAction::StopKeepingOnTop);
}

// The area is what the window's page reports of its tab strip, in the page's logical pixels. No
// area means that nothing can be dropped there.
void Windows::set_drop_area(const std::string& window, std::optional<TabDropArea> area) {
    std::lock_guard lock(drop_areas_mutex_);
    if (area) {
        drop_areas_.insert_or_assign(window, std::move(*area));
    } else {
        drop_areas_.erase(window);
    }
}

std::optional<TabDropArea> Windows::drop_area(const std::string& window) {
    std::lock_guard lock(drop_areas_mutex_);
    const auto found = drop_areas_.find(window);
    if (found == drop_areas_.end()) return std::nullopt;
    // Returned as a copy, so the caller can go on using it without the mutex.
    return found->second;
}

std::string Windows::next_label() {
    // The prefix is what is_detached and check_browser_window_label look for; a different one here
    // would leave new windows without their events and commands.
    return fmt::format("browser-{}", label_counter_++);
}

// The pointer and the screens are asked for only when the window is to open under the pointer.
NewWindowPlacement Windows::new_window_placement(const std::string& source, bool at_cursor) {
    auto& windows = windows_;
    const auto cursor = at_cursor ? windows.cursor_position() : std::nullopt;
    return place_new_window(windows.state(source), at_cursor, cursor,
                            at_cursor ? windows.monitors() : std::vector<platform::Monitor>{});
}

// Opens the window hidden and moves it before showing it, so it isn't seen jumping to its corner.
// The registry is left alone here; callers add the window's entry beforehand and deal with a
// failure themselves.
Status Windows::create(const std::string& label, platform::Size size, std::optional<platform::Point> corner,
                       bool maximize, FocusMode focus) {
    auto& windows = windows_;
    const platform::WindowOptions options{
        .label = label,
        .title = "Tavik",
        .size = {std::max(size.width, min_window_width), std::max(size.height, min_window_height)},
        .min_size = {min_window_width, min_window_height},
        // Its page draws its own title bar, as the main window's does.
        .decorated = false,
        // Here a window that is not focused when it opens would never take the focus.
        .focused = true,
        .visible = false,
        // Closing it hands its tabs back first.
        .guard_close = true,
    };
    if (auto opened = windows.open(options); !opened) {
        return custom_error("打开新的浏览器窗口失败：{}", opened.error().text);
    }
    if (corner) windows.move(label, *corner);
    if (focus == FocusMode::Hidden) return {};
    windows.perform(label, WindowAction::Show);
    // With FocusMode::Keep the window is shown but not focused.
    if (focus == FocusMode::Take) windows.perform(label, WindowAction::Focus);
    // Comes after the move, so the window has its normal corner and size to go back to.
    if (maximize) windows.perform(label, WindowAction::Maximize);
    return {};
}

// Answers with the label of the window that the tab ends up in, which can be the one it was in
// already.
Result<std::string> Windows::tab_to_new_window(TabId id, bool at_cursor) {
    std::string source;
    std::string env;
    size_t source_tabs = 0;
    {
        auto state = registry_.lock();
        auto place = state->tab_strip_of(id);
        if (!place) return not_found("{}", tab_gone);
        std::tie(source, env) = std::move(*place);
        // Adds up the strips of all the window's environments, so tabs in a strip that isn't
        // showing count too.
        for (const auto& strip : state->strips) {
            if (strip.window == source) source_tabs += strip.tabs.size();
        }
    }

    // The only tab of a detached window is there already: the window itself moves.
    if (source != main_window && source_tabs == 1) {
        if (at_cursor && windows_.exists(source)) {
            // Unmaximised first: what fits on the screen depends on the size it goes back to.
            windows_.perform(source, WindowAction::Unmaximize);
            if (const auto corner = new_window_placement(source, true).corner) windows_.move(source, *corner);
        }
        return source;
    }

    const auto label = next_label();
    const auto placement = new_window_placement(source, at_cursor);
    // The entry has to be there before the tab moves, as move_tab_into_window looks its target up
    // in the registry. It is taken out again if the window can't be opened.
    registry_.lock()->windows.push_back(new_window_entry(label, env));
    if (auto created = create(label, placement.size, placement.corner, false, FocusMode::Take); !created) {
        auto state = registry_.lock();
        std::erase_if(state->windows, [&](const WindowEntry& window) { return window.label == label; });
        return tl::unexpected(created.error());
    }
    logger.info("[browser] 开了独立浏览器窗口 {}（环境 {}）", label, env);

    if (auto moved = move_tab_into_window(id, label, std::nullopt); !moved) {
        // Takes the entry out before the window is destroyed, so the event that follows finds no
        // window whose tabs would have to return.
        drop_window_strips(*registry_.lock(), label);
        close(label);
        tabs_.emit_tabs_changed();
        return tl::unexpected(moved.error());
    }
    return label;
}

// Moves a tab with its page and makes it the active one in the target; without an index it goes to
// the end. A tab that is there already is a success and nothing changes. The page moves first and
// the record second, so a page that can't be moved leaves the record where it was.
Status Windows::move_tab_into_window(TabId id, const std::string& target, std::optional<size_t> index) {
    focus_.exit_page_fullscreen(id);

    std::string env;
    bool has_page = false;
    EmbedRect area = page_area_unknown;
    {
        auto state = registry_.lock();
        const auto place = state->tab_strip_of(id);
        if (!place) return not_found("{}", tab_gone);
        if (place->first == target) return {};
        env = place->second;
        const auto* window = state->find_window(target);
        if (!window) return not_found("{}", window_gone);
        // A detached window holds one environment and refuses others. The main window takes any
        // and switches to it further down.
        if (target != main_window && window->env != env) return invalid_input("{}", other_env);
        const auto* tab = state->find_tab(id);
        has_page = is_live(*tab);
        if (window->rect) area = *window->rect;
    }
    // The registry can list a window that isn't open, such as a saved one that hasn't been
    // restored yet.
    if (!windows_.exists(target)) return not_found("{}", window_gone);

    const auto page = tab_page_label(id);
    if (has_page && pages_.has_page(page)) {
        // The page already gets the size of the target's page area, though not its position;
        // layout_window sets that at the end.
        pages_.place(page, platform::PageRect{parked_page_x, 0, std::max(area.w, least_page_side),
                                              std::max(area.h, least_page_side)});
        if (auto moved = pages_.move_to_window(page, target); !moved) {
            // The record hasn't changed yet, so a new layout brings the parked page back to its
            // old window.
            tabs_.layout_window();
            return custom_error("把网页挪到新窗口失败：{}", moved.error().text);
        }
    }

    std::optional<std::string> emptied;
    {
        auto state = registry_.lock();
        // The lock was released while the page moved, so the tab and the target window may have
        // gone or changed meanwhile, and the checks are made again.
        auto* from = state->strip_of_tab(id);
        if (!from) return not_found("{}", tab_gone);
        if (from->window != target) {
            // A copy, because the strip it comes from may be dropped before the name is last used.
            const auto source = from->window;
            if (target != main_window) {
                const auto* window = state->find_window(target);
                if (!window) return not_found("{}", window_gone);
                if (window->env != env) return invalid_input("{}", other_env);
            }
            // The spot is noted on leaving the main window and erased on coming back. A move
            // between two detached windows keeps the first one, so the tab still knows its place
            // in the main window. The first tab of a strip has no previous neighbour, the last no
            // next one.
            if (source == main_window) {
                const auto at = *from->index_of(id);
                ReturnSpot spot{.index = at};
                if (at > 0) spot.prev_tab = from->tabs[at - 1].id;
                if (at + 1 < from->tabs.size()) spot.next_tab = from->tabs[at + 1].id;
                state->tab_side_table[id] = spot;
            } else if (target == main_window) {
                state->tab_side_table.erase(id);
            }

            auto record = remove_tab_from_strip(*from, id, false);
            if (!record) return not_found("{}", tab_gone);
            // The group belongs to the old strip and is dropped. The pin is taken off for the
            // insert and put back through set_tab_pinned, the same way as when a tab is pinned by
            // command.
            const bool pinned = record->pinned;
            record->window = target;
            record->group.reset();
            record->pinned = false;
            // `from` is not used after this: a strip may be added to the list that it points into.
            auto& into = state->tab_strip_entry(target, env);
            const TabPlacement placement = index ? TabPlacement{.kind = TabPlacement::Kind::At, .index = *index}
                                                 : TabPlacement{.kind = TabPlacement::Kind::End};
            insert_tab_record(into, std::move(*record), placement, true);
            if (pinned) set_tab_pinned(into, id, true);

            // The main window's entry is always the first one; restore_windows counts on that too.
            auto& main = state->windows.front();
            if (target == main_window && main.env != env) {
                // A temporary environment is not remembered as the last one, since it ends with
                // its tabs.
                if (!is_temp_env(main.env)) main.last_env = main.env;
                main.env = env;
            }
            if (source != main_window && state->window_has_no_tabs(source)) {
                drop_window_strips(*state, source);
                emptied = source;
            }
        }
    }

    focus_.forget_tab_focus(id);
    // The page has left the emptied window by now, so it doesn't go down with it. The lock is
    // released as well, which close needs no part of.
    if (emptied) close(*emptied);
    tabs_.layout_window();
    bring_to_front(target);
    focus_.focus_page(target);
    tabs_.emit_tabs_changed();
    return {};
}

// Runs on the pool, away from the event that started it. On failure the window's page is sent the
// error, as the tabs it still has stay there.
void Windows::spawn_return(const std::string& label) {
    pool_.spawn([this, label](std::stop_token) {
        if (auto returned = return_window_tabs(label); !returned) {
            if (auto* window = registry_.lock()->find_window(label)) window->returning = false;
            logger.warn("[browser] 收回独立窗口失败：{}", returned.error().text);
            events_.emit_to(label, std::string(return_error_event), Json(returned.error().text));
        }
    });
}

// Moves the tabs of a detached window back to the main one and closes it. The `returning` flag
// makes a second close request do nothing while the first is at work.
Status Windows::return_window_tabs(const std::string& label) {
    if (label == main_window) return {};
    std::optional<TabId> active;
    std::vector<TabId> tabs;
    {
        auto state = registry_.lock();
        auto* window = state->find_window(label);
        if (!window || window->returning) return {};
        window->returning = true;
        // Read before the moves, because moving a tab away changes which one is active.
        active = state->window_active_tab(label);
        for (const auto& strip : state->strips) {
            if (strip.window != label) continue;
            for (const auto& tab : strip.tabs) tabs.push_back(tab.id);
        }
    }

    for (const auto id : tabs) {
        // Worked out anew for each tab, since the tabs already returned have shifted the main
        // strip and may be the neighbours that this one looks for. The first failure ends the
        // loop, and the tabs moved before it stay in the main window.
        const auto index = return_index(*registry_.lock(), id);
        TRY(move_tab_into_window(id, std::string(main_window), index));
    }

    // The move of the last tab has already dropped the window. This step is for a window that had
    // no tabs to begin with.
    bool empty = false;
    {
        auto state = registry_.lock();
        empty = state->window_has_no_tabs(label);
        if (empty) drop_window_strips(*state, label);
    }
    if (empty) close(label);
    // Every move makes its tab active, so the last one moved would stay in front without this.
    if (active) TRY(tabs_.activate_tab(*active));
    bring_to_front(std::string(main_window));
    return {};
}

// The callers in this class take the window out of the registry first. What is stored by label,
// its drop area, focus and fullscreen state, is forgotten here.
void Windows::close(const std::string& label) {
    if (label == main_window) return;
    set_drop_area(label, std::nullopt);
    focus_.forget_window_focus(label);
    focus_.forget_window_fullscreen(label);
    // Destroying raises no close request, so no return of its tabs starts.
    windows_.perform(label, WindowAction::Destroy);
}

// Decides where a dragged tab lands: in the strip of another window under the pointer, where it
// is, or in a new window. Answers with the label of that window. The caller must still hold the
// tab, as it may have moved since the drag began.
Result<std::string> Windows::finish_tab_drag(TabId id, const std::string& caller) {
    std::vector<std::string> others;
    {
        auto state = registry_.lock();
        const auto place = state->tab_strip_of(id);
        if (!place) return not_found("{}", tab_gone);
        if (place->first != caller) return invalid_input("标签已移到其他窗口");
        for (const auto& window : state->windows) {
            if (window.label != caller) others.push_back(window.label);
        }
    }

    auto& windows = windows_;
    const auto pointer = windows.cursor_position();
    if (pointer) {
        // Other windows come before the caller's own strip, and the first one whose strip lies
        // under the pointer gets the tab. One that is out of view or has reported no strip is
        // passed over.
        for (const auto& label : others) {
            const auto window = windows.state(label);
            const auto area = drop_area(label);
            if (!window || !window->in_view() || !area) continue;
            if (const auto index = drop_index(*window, *area, *pointer, id)) {
                // A move that fails ends the drag with its error; no new window is opened in its
                // place.
                TRY(move_tab_into_window(id, label, *index));
                return label;
            }
        }
        // Let go on or near its own strip: the strip has put it in place already. Anywhere else, its own page
        // included, takes it out into a window of its own, as a maximised window leaves no other place to drop it.
        const auto own = windows.state(caller);
        const auto own_area = drop_area(caller);
        if (own && own_area && near_strip(*own, *own_area, *pointer)) return caller;
    }
    // An unknown pointer position leads here as well.
    return tab_to_new_window(id, true);
}

void Windows::watch() {
    window_listening_ = windows_.window_event.connect(
        [this](const std::string& label, WindowEvent event) { on_window_event(label, event); });
}

void Windows::on_window_event(const std::string& label, WindowEvent event) {
    // The order of the tests matters: the session is asked to hand over its pending restore only
    // when the main window gets the focus. From then on, events of the main window end at the next
    // check.
    if (label == main_window && event == WindowEvent::Focused && session_.take_windows_to_restore()) {
        spawn_restore();
        return;
    }
    if (!is_detached(label)) return;
    // One destroyed from outside is closed as if by the person: its tabs come back. After our own close its entry
    // is gone already, and the return finds nothing to do.
    if (event == WindowEvent::CloseRequested || event == WindowEvent::Destroyed) return spawn_return(label);
    if (event == WindowEvent::Changed) {
        record_window_place(label);
        session_.schedule_save();
    }
}

// Keeps the corner and size that the window has when it is neither maximised, minimised nor
// fullscreen. A maximised window just sets the flag on its last normal place, so that a restored
// one can go back to it; without such a place nothing is noted.
void Windows::record_window_place(const std::string& label) {
    const auto shown = windows_.state(label);
    if (!shown || shown->minimized) return;
    auto state = registry_.lock();
    auto* window = state->find_window(label);
    if (!window || window->fullscreen_tab) return;
    if (shown->maximized) {
        if (window->place) window->place->maximized = true;
        return;
    }
    // The corner stays physical and the size becomes logical, which is how create takes them back:
    // a page area 1500 wide at a scale of 1.25 is kept as 1200.
    const double scale = shown->scale > 0 ? shown->scale : 1;
    window->place = WindowPlace{.x = shown->outer.x,
                                .y = shown->outer.y,
                                .w = shown->inner.width / scale,
                                .h = shown->inner.height / scale,
                                .maximized = false};
}

void Windows::spawn_restore() {
    pool_.spawn([this](std::stop_token) { restore_windows(); });
}

// Opens the windows that the registry lists but the platform doesn't have. What is needed is
// copied under the lock, and the windows are opened after it is released.
void Windows::restore_windows() {
    struct Waiting {
        std::string label;
        std::optional<WindowPlace> place;
    };
    std::vector<Waiting> waiting;
    {
        auto state = registry_.lock();
        // Starts at 1 to skip the main window, which is the first entry.
        for (size_t i = 1; i < state->windows.size(); ++i) {
            const auto& window = state->windows[i];
            if (!windows_.exists(window.label)) waiting.push_back({window.label, window.place});
        }
    }
    size_t opened = 0;
    for (const auto& [label, place] : waiting) {
        // Fractions of a pixel are cut off, and create raises a size that is too small to the
        // minimum.
        const auto size = place ? platform::Size{static_cast<int>(place->w), static_cast<int>(place->h)}
                                : platform::Size{default_window_width, default_window_height};
        std::optional<platform::Point> corner;
        if (place) corner = platform::Point{place->x, place->y};
        const bool maximize = place && place->maximized;
        // Keep shows the windows without taking the focus. One that fails is logged and the rest
        // are still opened.
        if (auto created = create(label, size, corner, maximize, FocusMode::Keep); !created) {
            logger.warn("[browser] 恢复独立浏览器窗口 {} 失败: {}", label, created.error().text);
            continue;
        }
        ++opened;
    }
    logger.info("[browser] 恢复了独立浏览器窗口 {} 个", opened);
    // Laid out once after the loop, when the windows that could be opened exist.
    tabs_.layout_window();
    tabs_.emit_tabs_changed();
}

// Also starts listening to window events, so calling it is what brings closing, saving places and
// restoring to life. The handlers hold `windows` and `lock` by reference, and both must outlive
// the table.
void register_window_commands(CommandTable& table, Windows& windows, const desktop::LockFlag& lock) {
    windows.watch();
    table.async("browser_tab_move_to_new_window", {"id", "atCursor"},
                [&](TabId id, std::optional<bool> at_cursor) -> Result<std::string> {
                    TRY(lock.require_app_unlocked());
                    return windows.tab_to_new_window(id, at_cursor.value_or(false));
                });
    table.async("browser_tab_move_to_window", {"id", "window", "index"},
                [&](TabId id, std::string window, std::optional<uint64_t> index) -> Status {
                    TRY(lock.require_app_unlocked());
                    return windows.move_tab_into_window(id, window, index);
                });
    table.async("browser_tab_finish_drag", {"id"}, [&](TabId id, CallingWindow caller) -> Result<std::string> {
        TRY(lock.require_app_unlocked());
        const auto label = TRY(check_browser_window_label(caller));
        // The caller's label is passed on as the window that the drag began in.
        return windows.finish_tab_drag(id, label);
    });
}

}  // namespace tavik::browser
