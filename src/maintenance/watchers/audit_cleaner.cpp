/*
 * Deletes audit rows older than a number of days kept in the settings. The daily round and the
 * request by hand read that number in the same way and share one delete. Both must stop at zero or
 * less, which means keep forever, before they get there.
 */
#include "maintenance/watchers/audit_cleaner.h"

#include <algorithm>

#include "base/log.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::audit_cleaner"};
constexpr auto first_delay = 300s;
// Typed as seconds so that `count()` gives 86400 for the log line, not 24.
constexpr std::chrono::seconds pause = 24h;
constexpr std::string_view retention_key = "vault.audit_retention_days";
constexpr int64_t default_days = 90;
constexpr int64_t max_days = 3650;

}  // namespace

void AuditCleaner::start(Scheduler& scheduler) {
    logger.info("审计清理任务已启动（首次执行在 {}s 后，之后每 {}s 跑一次）", first_delay.count(), pause.count());
    scheduler.every(first_delay, pause, [this](std::stop_token) { clean(); });
}

AuditRetention AuditCleaner::retention() const {
    // A failed read shows as the default here, which is harmless because this value is only
    // reported and deletes nothing.
    return {audit_retention_days().value_or(default_days), default_days};
}

Status AuditCleaner::set_retention(int64_t days) {
    return settings_.set(retention_key, std::to_string(std::clamp<int64_t>(days, 0, max_days)));
}

Result<int64_t> AuditCleaner::purge_now() {
    const int64_t days = TRY(audit_retention_days());
    if (days <= 0) return invalid_input("保留策略为永久，请先调小天数再清理");
    return purge_older_than(days);
}

void AuditCleaner::clean() {
    const auto days = audit_retention_days();
    if (days && *days <= 0) return logger.debug("审计清理: 保留策略 = 永久，跳过");
    // When the read failed, `days` itself is passed on, so one warning covers both kinds of
    // failure.
    const auto purged = days ? purge_older_than(*days) : days;
    if (!purged) return logger.warn("审计清理失败: {}", purged.error());
    if (*purged == 0) return logger.debug("审计清理: 无需删除");
    logger.info("审计清理: 删除 {} 条早于 {} 天的记录", *purged, *days);
}

// A failed read is not the default: that would delete rows which the user chose to keep.
Result<int64_t> AuditCleaner::audit_retention_days() const {
    const auto stored = TRY(settings_.get(retention_key));
    // A setting that is absent or not a number means 90 days.
    return parse_number<int64_t>(stored.value_or("")).value_or(default_days);
}

Result<int64_t> AuditCleaner::purge_older_than(int64_t days) {
    // With 0 days the cut-off would be now and nearly every row would go, hence the checks in the
    // callers. The product saturates, since a stored number need not have passed the clamp. A row
    // exactly at the cut-off stays.
    const int64_t cut_off = clock_.unix_seconds() - saturating_mul(days, seconds_per_day);
    return db_.execute("DELETE FROM vault_audit_logs WHERE created_at < ?1", {cut_off});
}

}  // namespace tavik::maintenance
