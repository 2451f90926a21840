/*
 * Finds credentials whose expiry has passed or is near, and tells the user about each. The query
 * `expiring` changes nothing and can be called on its own; the hourly round uses it with the
 * default window and passes every hit to `announce`. That step remembers the ids, so later rounds
 * stay quiet about them.
 */
#include "maintenance/watchers/expiry_watcher.h"

#include <algorithm>

#include "base/log.h"
#include "base/numbers.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::expiry_watcher"};
constexpr auto first_delay = 60s;
constexpr auto pause = 1h;
constexpr int64_t default_days = 7;

// `credential.expires_at` must hold a value, as it is read without a check; the credentials passed
// here come from the query by expiry.
desktop::NoticeInput notice_about(const vault::CredentialMeta& credential, int64_t now) {
    desktop::NoticeInput notice{.lock_text = "有凭据快过期或已过期",
                                .route = "/vault",
                                .key = "credential-expiry",
                                .level = desktop::NoticeLevel::Warn,
                                .icon = desktop::NoticeIcon::Key};
    const auto date = format_utc(*credential.expires_at, "%Y-%m-%d").value_or("unknown");
    if (credential.is_expired(now)) {
        notice.text = fmt::format("凭据 {} 已于 {} 过期", credential.name, date);
        notice.sub = "AI 调用会被拒绝，请在金库里更新或删除";
    } else {
        // Rounds down: 36 hours left reads as 1 day, and anything under 24 hours as 0 days.
        const int64_t days = (*credential.expires_at - now) / seconds_per_day;
        notice.text = fmt::format("凭据 {} 将在 {} 天后过期（{}）", credential.name, days, date);
        notice.sub = "请尽快轮换";
    }
    return notice;
}

}  // namespace

void ExpiryWatcher::start(Scheduler& scheduler) {
    logger.info("凭据过期检查任务已启动（首次检查在 {}s 后）", first_delay.count());
    scheduler.every(first_delay, pause, [this](std::stop_token) { check(); });
}

Result<ExpiringCredentials> ExpiryWatcher::expiring(std::optional<int64_t> within_days) const {
    // Both sums saturate, so a huge `within_days` becomes the farthest possible limit and doesn't
    // wrap round into the past. The default gives 7 × 86400 = 604800 seconds.
    ExpiringCredentials found{.within_secs = saturating_mul(within_days.value_or(default_days), seconds_per_day)};
    const int64_t now = clock_.unix_seconds();
    // Read through the expiry index: a list of every credential, sorted, held two copies of the vault at once.
    for (auto& credential : TRY(rows_.expiring_by(saturating_add(now, found.within_secs)))) {
        // The limit bounds only the far end, so lapsed credentials come back too and are split off
        // here. One `now` serves the limit and the split. Appending keeps the order of the rows.
        auto& list = credential.is_expired(now) ? found.expired : found.expiring_soon;
        list.push_back(std::move(credential));
    }
    return found;
}

void ExpiryWatcher::check() {
    // Only a clear false turns the round off; an unset switch leaves the reminders on.
    if (as_bool(settings_.get("expiryAlertEnabled")) == false) return logger.debug("过期提醒开关已关闭，跳过本轮检查");
    const auto found = expiring();
    if (!found) return logger.warn("查询过期凭据失败: {}", found.error());
    const size_t count = found->expired.size() + found->expiring_soon.size();
    if (count == 0) return logger.debug("过期检查: 无即将过期的凭据");

    logger.info("过期检查: 发现 {} 个即将/已过期凭据", count);
    for (const auto& credential : found->expired) announce(credential);
    for (const auto& credential : found->expiring_soon) announce(credential);
}

void ExpiryWatcher::announce(const vault::CredentialMeta& credential) {
    // The id alone is the key, so a credential announced as expiring soon gets no second notice
    // when it lapses in the same run.
    if (!announced_.insert(credential.id).second) return;
    noticed_.emit(notice_about(credential, clock_.unix_seconds()));
    logger.info("已发送过期提示: {}", credential.name);
}

}  // namespace tavik::maintenance
