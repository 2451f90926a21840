/*
 * Compares the latest internet traffic of each S3-compatible credential's default bucket with its
 * median, and emits a notice when the ratio is high. Every round walks the credentials in turn:
 * load, fetch the series, judge, then notify. Two sets carry over between rounds: credentials that
 * could not be loaded, and notices already given. A problem with one credential is logged and the
 * round goes on to the next.
 */
#include "maintenance/watchers/cos_usage_watcher.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::cos_usage_watcher"};
constexpr auto first_delay = 180s;
constexpr auto pause = 6h;
constexpr double alert_ratio = 2.0;

desktop::NoticeInput notice_about(std::string_view name, std::string_view bucket, double bytes, double ratio) {
    return {.text = fmt::format("{}（{}）外网下行 {}，是近 30 天中位数的 {:.1f} 倍", name, bucket,
                                storage::format_bytes(bytes), ratio),
            .sub = "若非预期增长，去腾讯云控制台查访问来源",
            .lock_text = "COS 流量偏高",
            .route = "/vault",
            .level = desktop::NoticeLevel::Warn,
            .icon = desktop::NoticeIcon::Warn};
}

}  // namespace

void CosUsageWatcher::start(Scheduler& scheduler) {
    logger.info("COS 用量巡检任务已启动（首次巡检在 {}s 后；受 cosUsageAlertEnabled 控制，默认关闭）",
                first_delay.count());
    scheduler.every(first_delay, pause, [this](std::stop_token stop) { check_all(stop); });
}

void CosUsageWatcher::check_all(std::stop_token stop) {
    // Anything but a clear true skips the round, so an unset switch means off.
    if (as_bool(settings_.get("cosUsageAlertEnabled")) != true) return logger.debug("COS 用量巡检开关未开启，跳过本轮");
    const auto credentials = access_.rows.list();
    if (!credentials) return logger.warn("COS 巡检: 查询凭据失败: {}", credentials.error());
    // Taken once, so a round that runs past midnight in China files all its notices under the day
    // on which it began.
    const auto day = storage::format_china_time(monitor_.clock.unix_seconds(), "%Y-%m-%d");
    for (const auto& credential : *credentials) {
        if (stop.stop_requested()) return;
        if (credential.kind == vault::CredentialKind::S3Compatible) check(credential, day, stop);
    }
}

std::optional<storage::S3Cred> CosUsageWatcher::load(const vault::CredentialMeta& credential,
                                                     vault::RedactionBag& secrets) {
    // A credential that failed once is left alone for the life of this object, even if it is
    // edited later. This spares a load and a log line in each round for those of other providers.
    if (skipped_.contains(credential.id)) return std::nullopt;
    auto cred = access_.load_credential_for_kind(credential.name).and_then([&](const vault::OpenCredential& opened) {
        // Added before the value is parsed, so the bag is filled by the time `check` passes it to
        // the monitor.
        secrets.add_credential(opened.kind, opened.value);
        return storage::load_tencent_cred(opened.value);
    });
    if (!cred) {
        logger.debug("COS 巡检: 跳过凭据 {}（{}）", credential.name, cred.error());
        skipped_.insert(credential.id);
    }
    return ok(std::move(cred));
}

void CosUsageWatcher::check(const vault::CredentialMeta& credential, std::string_view day, std::stop_token stop) {
    const auto& name = credential.name;
    vault::RedactionBag secrets;
    const auto cred = load(credential, secrets);
    if (!cred) return;
    const auto bucket = non_blank(cred->default_bucket);
    // Unlike a failed load, this does not put the credential in `skipped_`, so a bucket filled in
    // later is picked up by the next round.
    if (!bucket) return logger.info("COS 巡检: 凭据 {} 未配置 default_bucket，无法巡检（去保险库补上即可）", name);

    const auto series = monitor_.tencent_get_monitor_data(*cred, *bucket, storage::internet_traffic_metric,
                                                          storage::max_monitor_hours, secrets, stop);
    if (!series) return logger.warn("COS 巡检: 拉取 {} 用量失败: {}", name, series.error());
    const auto ratio = series->latest_to_median();
    if (!ratio) return logger.debug("COS 巡检: {} 样本不足，不下结论", name);
    // A ratio of exactly 2.0 already alerts.
    if (*ratio < alert_ratio) return logger.debug("COS 巡检: {} 正常（{:.1f}×）", name, *ratio);
    // The key joins id and day, and is inserted only once the ratio is high. A calm round
    // therefore doesn't use up the day's notice, and of several high rounds on one day just the
    // first one emits. The set lives in memory, so a restart forgets it.
    if (!notified_.insert(fmt::format("{}@{}", credential.id, day)).second) {
        return logger.debug("COS 巡检: {} 今日已通知过，跳过", name);
    }
    noticed_.emit(notice_about(name, *bucket, series->points.back().value, *ratio));
    logger.info("已发送 COS 用量提示: {} ({:.1f}×)", name, *ratio);
}

}  // namespace tavik::maintenance
