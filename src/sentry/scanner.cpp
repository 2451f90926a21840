/*
 * Runs sampling passes, both scheduled and requested, through `scan_now`, where one atomic flag
 * keeps them from overlapping. A pass reads the watch list, walks the enabled directories one
 * after another and stores a sample for each. A directory that fails is logged and the pass goes
 * on to the next.
 */
#include "sentry/scanner.h"

#include "base/log.h"
#include "base/scope_exit.h"
#include "sentry/directory_walk.h"

namespace tavik::sentry {
namespace {

constexpr Logger logger{"tavik_lib::services::sentry::worker"};
constexpr auto first_delay = 330s;
constexpr auto pause = 1h;
constexpr std::chrono::seconds retention = std::chrono::days(90);

// Meant for incomplete samples only, since any status but the first two is described as failed.
std::string_view describe_incomplete(SampleStatus status) {
    if (status == SampleStatus::Truncated) return "已截断（超出限额）";
    return status == SampleStatus::Partial ? "部分（有条目被跳过）" : "失败（路径不可访问）";
}

}  // namespace

void Scanner::start(Scheduler& scheduler) {
    logger.info("目录体量巡检任务已启动（首次 {}s 后）", first_delay.count());
    // The task holds `this`, so the scanner must outlive it. Pruning stands before the switch, so
    // old samples expire even while scheduled scans are off.
    scheduler.every(first_delay, pause, [this](std::stop_token stop) {
        prune();
        if (as_bool(settings_.get("sentryDirWatchEnabled")) != false) scan_now(stop);
    });
}

void Scanner::prune() {
    const auto pruned = watched_.prune_old_samples(clock_.unix_seconds() - retention.count());
    if (!pruned) return logger.warn("清理体量样本失败: {}", pruned.error());
    if (*pruned > 0) logger.info("清理过期体量样本 {} 条", *pruned);
}

bool Scanner::scan_now(std::stop_token stop) {
    // Tests and sets in one step, so of two threads arriving together only one goes on.
    if (scanning_.exchange(true)) {
        logger.debug("已有一轮目录巡检在跑，跳过本次");
        return false;
    }
    // Created after the test above, or a refused call would clear the flag of the pass still
    // running.
    const ScopeExit release([this] { scanning_ = false; });
    if (const size_t sampled = scan_all_watched_dirs(stop)) logger.info("目录巡检完成，采样 {} 个目录", sampled);
    // True means that the pass ran, even if it sampled nothing or could not read the list.
    return true;
}

size_t Scanner::scan_all_watched_dirs(std::stop_token stop) {
    const auto dirs = watched_.list();
    if (!dirs) {
        logger.warn("读取监视目录失败: {}", dirs.error());
        return 0;
    }
    size_t sampled = 0;
    for (const auto& dir : *dirs) {
        if (!dir.enabled || stop.stop_requested()) continue;
        if (const auto scanned = scan(dir, stop)) {
            ++sampled;
        } else {
            logger.warn("扫描目录 {} 失败: {}", dir.label, scanned.error());
        }
    }
    return sampled;
}

Status Scanner::scan(const WatchedDir& dir, std::stop_token stop) {
    const auto sample = measure_directory(dir.display_path, clock_, stop);
    // A walk that the program's exit cut short says nothing about the directory.
    if (stop.stop_requested()) return cancelled();
    // An incomplete sample is stored too and counts as sampled, so a folder that has vanished
    // leaves a `Failed` record, not an error.
    TRY(watched_.add_sample(dir.id, sample));
    if (!sample.is_complete()) {
        logger.info("目录 {} 扫描{}：{} 文件 / {} 跳过", dir.label, describe_incomplete(sample.status),
                    sample.file_count, sample.skipped_count);
    }
    return {};
}

}  // namespace tavik::sentry
