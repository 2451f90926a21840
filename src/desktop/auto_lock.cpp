/*
 * Locks the app without a password being typed: after idle time, when the system session locks, or
 * from the tray. All three paths go through lock_and_announce, which has AppLock do the locking
 * and then tells the pages. They differ in the conditions checked beforehand and in how the user
 * hears which encrypted folders were closed.
 */
#include "desktop/auto_lock.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr Logger idle_logger{"tavik_lib::services::applock_idle"};
constexpr Logger session_logger{"tavik_lib::services::session_lock"};
constexpr Logger tray_logger{"tavik_lib::tray"};

constexpr std::chrono::seconds first_check_delay{60};
constexpr std::chrono::seconds check_period{30};

}  // namespace

// Idle time is counted from construction, so a fresh start has the whole limit ahead of it.
AutoLock::AutoLock(AppLock& lock, RevealWindow& reveal_window, const MainWindow& main_window, NoticeStrip& notices,
                   platform::Notifications& notifications, const Events& events, const Clock& clock)
    : lock_(lock),
      reveal_window_(reveal_window),
      main_window_(main_window),
      notices_(notices),
      notifications_(notifications),
      events_(events),
      clock_(clock),
      last_activity_(clock.uptime()) {}

void AutoLock::start_idle_check(Scheduler& scheduler) {
    // This task only logs, at the moment the first check is due; the repeating one below does the
    // work. That one holds a plain pointer to this object, which must outlive it.
    scheduler.after(first_check_delay, [](std::stop_token) {
        idle_logger.info("应用锁闲置巡检已启动（每 {}s 一拍）", check_period.count());
    });
    scheduler.every(first_check_delay, check_period, [this](std::stop_token) { check_idleness(); });
}

void AutoLock::check_idleness() {
    // Time with the main window out of view doesn't lock the app by idleness.
    if (!main_window_.in_view()) return bump_activity();
    const auto status = lock_.status();
    // Stopping when already locked keeps later checks from locking and announcing again every 30
    // seconds.
    if (!status || !status->enabled || status->locked) return;
    const std::chrono::minutes limit(status->policy.idle_minutes);
    // With a limit of 10 minutes and the last activity at 100 seconds of uptime, the first check
    // at 700 or later locks. As checks are 30 seconds apart, that can be about half a minute late.
    if (limit == 0min || clock_.uptime() - last_activity_.load() < limit) return;

    const auto closed = lock_and_announce();
    if (!closed) return idle_logger.warn("闲置自动锁定失败: {}", closed.error());
    idle_logger.info("应用锁：闲置 {} 分钟，已自动锁定", limit.count());
    if (closed->empty()) return;
    const auto text = fmt::format("闲置 {} 分钟已自动锁定，卸载了 {} 个加密文件夹", limit.count(), closed->size());
    notices_.push(
        {.text = text, .sub = "解锁后可重新打开", .lock_text = text, .sticky = true, .icon = NoticeIcon::Lock});
}

void AutoLock::on_session_lock() {
    // Done before the policy is read, so the reveal window closes even when the policy is off or
    // unreadable.
    reveal_window_.clear();
    // A policy that can't be read locks nothing: the database is what the lock would be read from.
    const auto policy = lock_.policy();
    if (!policy || !policy->lock_on_system_lock) return;
    const auto closed = lock_and_announce();
    if (!closed) return session_logger.warn("系统锁屏联动锁定失败: {}", closed.error());
    if (!closed->empty()) {
        std::vector<std::string> names;
        for (const auto& folder : *closed) names.push_back(folder.display_name);
        // The app is locked by now, so a notification that can't be shown changes nothing and its
        // result is dropped.
        std::ignore = notifications_.show(
            "已锁定加密文件夹", fmt::format("跟随系统锁屏，已卸载：{}。解锁 Tavik 后可重新打开。", join(names, "、")));
    }
    session_logger.info("跟随系统锁屏已锁定应用");
}

void AutoLock::on_tray_lock() {
    const auto closed = lock_and_announce();
    if (!closed) return tray_logger.warn("托盘立即锁定失败: {}", closed.error());
    // With no folder closed there is nothing to report beyond the lock itself, so no notice is
    // pushed.
    if (closed->empty()) return;
    const auto text = fmt::format("已锁定，卸载了 {} 个加密文件夹", closed->size());
    notices_.push({.text = text, .lock_text = text, .icon = NoticeIcon::Lock});
}

// The pages hear of the lock only after lock_now has succeeded; on an error nothing is emitted and
// the caller logs it.
Result<std::vector<ClosedFolder>> AutoLock::lock_and_announce() {
    auto closed = TRY(lock_.lock_now());
    events_.emit("applock://locked");
    return closed;
}

}  // namespace tavik::desktop
