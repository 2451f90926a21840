/*
 * Shows pushed notices in one small window at the lower right of the screen. A push changes the
 * list under the lock and leaves the window to a scheduled refresh, which sends the whole list to
 * the page. A chain of ticks drops what is stale, moves the strip when its surroundings change,
 * and ends once the list is empty. If the window cannot be opened, the notices go out as system
 * notifications.
 */
#include "desktop/notice_strip.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/product.h"

namespace tavik::desktop {
namespace {

using platform::Rect;
using platform::WindowAction;

constexpr Logger logger{"tavik_lib::services::notice_strip"};

const std::string strip_label = "notice-strip";
/// The window in which a companion program shows remote AI activity. It favours the same corner.
const std::string companion_title = "AI 远程操作";

constexpr Duration tick_period = 250ms;
constexpr unsigned ticks_per_placement = 4;

// In logical pixels.
constexpr int strip_width = 360;
constexpr int row_height = 30;
constexpr int row_gap = 4;
constexpr int borders = 2;
constexpr int screen_margin = 12;
constexpr int companion_gap = 8;

// Gaps lie only between rows: one row gives 30 + 2 = 32, three give 90 + 8 + 2 = 100.
constexpr int strip_height(int rows) {
    return row_height * rows + row_gap * (rows - 1) + borders;
}

platform::WindowOptions strip_window() {
    return {.label = strip_label,
            .title = "Tavik · 提示",
            .size = {strip_width, strip_height(1)},
            .decorated = false,
            .resizable = false,
            .always_on_top = true,
            .in_taskbar = false,
            .transparent = true,
            .focused = false,
            .visible = false};
}

/// The lower right corner of the work area, above whatever companions stand there.
Rect strip_area(const platform::Monitor& monitor, int rows, std::vector<Rect> companions) {
    // The work area and the other windows are in physical pixels, so each logical length is scaled
    // first: at 1.5, the width of 360 becomes 540.
    const auto physical = [&](int length) { return static_cast<int>(std::lround(length * monitor.scale)); };
    const auto bottom_of = [](const Rect& rect) { return rect.y + rect.height; };
    const auto& work = monitor.work_area;
    const int width = physical(strip_width);
    const int height = physical(strip_height(rows));
    const int margin = physical(screen_margin);
    const int left = work.x + work.width - margin - width;

    int bottom = bottom_of(work) - margin;
    // Lowest bottom edge first, so that a strip pushed up by one companion is then tested against
    // those above it.
    std::ranges::stable_sort(companions, std::greater(), bottom_of);
    for (const auto& other : companions) {
        const bool in_column = other.x < left + width && other.x + other.width > left;
        const bool in_lower_half = bottom_of(other) > work.y + work.height / 2;
        const bool in_the_way = other.y < bottom && bottom - height < bottom_of(other);
        // With a work area from 0 to 1040 at scale 1, the strip's bottom starts at 1028. A
        // companion from 900 to 1028 in the same column lifts it to 892, so a strip of one row
        // begins at 860.
        if (in_column && in_lower_half && in_the_way) bottom = other.y - physical(companion_gap);
    }
    // Stops at the top margin: with too little room the strip overlaps a companion rather than
    // leaving the work area.
    return {left, std::max(bottom - height, work.y + margin), width, height};
}

// Each notice command starts with this check, so no other window can read or dismiss notices
// through them.
Status require_strip(const CallingWindow& window) {
    if (window.label != strip_label) return permission_denied("窗口 {} 不是提示条", window.label);
    return {};
}

}  // namespace

NoticeStrip::NoticeStrip(platform::Windows& windows, platform::Notifications& notifications, MainWindow& main_window,
                         const InterfaceSettings& settings, const LockFlag& lock_flag, const Events& events,
                         const Clock& clock, Scheduler& scheduler)
    : windows_(windows),
      notifications_(notifications),
      main_window_(main_window),
      settings_(settings),
      lock_flag_(lock_flag),
      events_(events),
      clock_(clock),
      scheduler_(scheduler) {}

void NoticeStrip::push(NoticeInput notice) {
    if (lock_flag_.is_set()) {
        if (!notice.lock_text) return;
        // With the text now equal to the lock text, the list does not mark the notice private, and
        // drop_stale() keeps it while the app is locked.
        notice.text = *notice.lock_text;
        notice.sub.reset();
    }
    if (as_string(settings_.get("noticeStyle")) == "system") {
        scheduler_.after(0ms, [this, notice](std::stop_token) { system_notify(notice); });
        return;
    }

    std::lock_guard lock(mutex_);
    list_.add(std::move(notice), clock_.uptime());
    scheduler_.after(0ms, [this](std::stop_token) { refresh(); });
    // The flag is read and changed only under the mutex, so one chain of ticks runs at a time,
    // however many notices arrive.
    if (!std::exchange(ticking_, true)) schedule_tick(1);
}

std::vector<Notice> NoticeStrip::snapshot() const {
    std::lock_guard lock(mutex_);
    return list_.items();
}

void NoticeStrip::hover(bool hovered) {
    std::lock_guard lock(mutex_);
    list_.set_hovered(hovered, clock_.uptime());
}

void NoticeStrip::open(uint64_t id) {
    std::unique_lock lock(mutex_);
    const auto notice = list_.take(id);
    // Released before refresh(), which takes the window lock first and then this mutex again.
    lock.unlock();

    refresh();
    // The notice may have expired or been dropped between the click and this call; then the strip
    // is brought up to date and the main window stays as it is.
    if (!notice) return;
    main_window_.recall("提示条");
    if (notice->route) events_.emit_to(main_label, "notice-strip://open", Json{{"route", *notice->route}});
}

void NoticeStrip::refresh() {
    std::lock_guard working(window_work_);
    // Read once the window lock is held, so a refresh that had to wait draws the current list and
    // not an older one.
    const auto items = snapshot();
    if (items.empty()) return windows_.perform(strip_label, WindowAction::Hide);

    // The window is opened on first need, and again if it has gone since.
    if (const auto opened = windows_.exists(strip_label) ? Status() : windows_.open(strip_window()); !opened) {
        logger.warn("[notice-strip] 建提示条失败，改用系统通知: {}", opened.error().text);
        return fall_back_to_system();
    }
    // Sized and filled before it is shown.
    place(items.size());
    events_.emit_to(strip_label, "notice-strip://items", items);
    windows_.perform(strip_label, WindowAction::Show);
    windows_.perform(strip_label, WindowAction::KeepOnTop);
}

void NoticeStrip::schedule_tick(unsigned number) {
    scheduler_.after(tick_period, [this, number](std::stop_token) { tick(number); });
}

void NoticeStrip::tick(unsigned number) {
    std::unique_lock lock(mutex_);
    const bool changed = list_.drop_stale(clock_.uptime(), lock_flag_.is_set());
    // Set in the same locked step that looks at the list: a push either comes before it and keeps
    // this chain going, or comes after it and starts a new one.
    const bool goes_on = ticking_ = !list_.items().empty();
    lock.unlock();

    // An emptied list needs a refresh even if nothing was dropped in this tick, so that the window
    // gets hidden.
    if (changed || !goes_on) {
        refresh();
    } else if (number % ticks_per_placement == 0) {
        // Reached on every fourth tick, about once a second, to follow companions and monitors
        // that have moved while the list stayed the same.
        std::lock_guard working(window_work_);
        place(snapshot().size());
    }
    if (goes_on) schedule_tick(number + 1);
}

// The caller holds the window lock.
void NoticeStrip::place(size_t notice_count) {
    const auto main = windows_.state(main_label);
    const auto monitors = windows_.monitors();
    // The strip follows the main window's monitor and falls back to the primary one. With neither,
    // it stays where it is.
    const auto* monitor = main && main->monitor ? &*main->monitor : primary_monitor(monitors);
    if (!monitor) return;

    // The list can empty between the tick's check and its snapshot; the height is still worked out
    // for one row.
    const int rows = std::max(static_cast<int>(notice_count), 1);
    const auto area = strip_area(*monitor, rows, windows_.foreign_windows(companion_title));
    windows_.resize(strip_label, {area.width, area.height});
    windows_.move(strip_label, {area.x, area.y});
}

void NoticeStrip::fall_back_to_system() {
    std::unique_lock lock(mutex_);
    // Taking the whole list sends each notice once, and the next tick finds nothing left and ends
    // the chain.
    const auto list = std::exchange(list_, {});
    lock.unlock();
    for (const auto& notice : list.items()) system_notify(notice);
}

void NoticeStrip::system_notify(const NoticeInput& notice) {
    const auto body = notice.sub ? notice.text + "\n" + *notice.sub : notice.text;
    if (const auto shown = notifications_.show(std::string(product_name), body); !shown) {
        logger.warn("[notice-strip] 系统通知也发不出去: {}", shown.error().text);
    }
}

void register_notice_commands(CommandTable& table, NoticeStrip& strip) {
    table.sync("notice_strip_snapshot", {},
               [&](CallingWindow window) { return require_strip(window).map([&] { return strip.snapshot(); }); });
    table.sync("notice_strip_hover", {"hovered"}, [&](CallingWindow window, bool hovered) {
        return require_strip(window).map([&] { strip.hover(hovered); });
    });
    table.async("notice_strip_open", {"id"},
                [&](CallingWindow window, uint64_t id) { return require_strip(window).map([&] { strip.open(id); }); });
}

}  // namespace tavik::desktop
