#include "base/log.h"
#include "base/text.h"
#include "browser/browser.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_tabs"};
constexpr size_t longest_recorded_url = 4096;
constexpr std::string_view record_history_key = "browser.record_history";
constexpr int64_t history_kept_days = 90;
constexpr int64_t seconds_per_day = 86'400;

// A row's time never moves back, whatever order the times of its visits were read in.
constexpr std::string_view count_visit_sql = R"(
    INSERT INTO browser_history (env_id, url, title, visit_count, last_visit) VALUES (?1, ?2, ?3, 1, ?4)
    ON CONFLICT(env_id, url) DO UPDATE SET visit_count = visit_count + 1,
        last_visit = MAX(last_visit, excluded.last_visit),
        title = CASE WHEN excluded.title <> '' AND (excluded.last_visit >= last_visit OR title = '') THEN excluded.title
            ELSE title END)";

/// On unless switched off in so many words; a setting that can't be read records.
bool recording_enabled(const store::Settings& settings) {
    auto stored = settings.get(record_history_key);
    return !stored || *stored != "false";
}

}  // namespace

bool is_recordable_url(std::string_view url) {
    return url.size() <= longest_recorded_url && (url.starts_with("https://") || url.starts_with("http://"));
}

void Browser::record_visit(TabId id, const std::string& url) {
    std::optional<std::string> env;
    std::string title;
    {
        auto state = registry_.lock();
        env = state->history_env_of_tab(id);
        if (const auto* tab = state->find_tab(id)) title = tab->title;
    }
    if (!env || !is_recordable_url(url)) return;
    // The time of the visit, however long the write waits.
    const auto at = needs_.clock.unix_seconds();
    write_history([this, env = *env, url, title = std::string(trim(title)), at] {
        if (!recording_enabled(needs_.settings)) return;
        auto counted = needs_.db.execute(count_visit_sql, {env, url, title, at});
        if (!counted) logger.warn("[browser] 记录浏览记录失败: {}", counted.error().message());
    });
}

void Browser::update_history_title(const std::string& env, const std::string& url, const std::string& title) {
    auto trimmed = std::string(trim(title));
    if (trimmed.empty() || !is_recordable_url(url)) return;
    write_history([this, env, url, trimmed = std::move(trimmed)] {
        if (!recording_enabled(needs_.settings)) return;
        auto updated = needs_.db.execute("UPDATE browser_history SET title = ?3 WHERE env_id = ?1 AND url = ?2",
                                         {env, url, trimmed});
        if (!updated) logger.warn("[browser] 更新浏览记录标题失败: {}", updated.error().message());
    });
}

void Browser::write_history(std::function<void()> write) {
    {
        std::lock_guard lock(history_mutex_);
        history_writes_.push_back(std::move(write));
        if (std::exchange(history_writing_, true)) return;
    }
    // One task writes whatever is queued, in order, and ends when nothing is left.
    const bool accepted = needs_.pool.spawn([this](std::stop_token) {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(history_mutex_);
                if (history_writes_.empty()) {
                    history_writing_ = false;
                    return;
                }
                next = std::move(history_writes_.front());
                history_writes_.pop_front();
            }
            next();
        }
    });
    // A stopping pool runs nothing more.
    if (!accepted) {
        std::lock_guard lock(history_mutex_);
        history_writes_.clear();
        history_writing_ = false;
    }
}

Result<uint64_t> Browser::prune_expired_history() {
    const auto cut_off = needs_.clock.unix_seconds() - history_kept_days * seconds_per_day;
    auto pruned = needs_.db.execute("DELETE FROM browser_history WHERE last_visit < ?1", {cut_off});
    if (!pruned) {
        logger.warn("[browser] 清理过期浏览记录失败: {}", pruned.error().message());
        return fail(pruned.error());
    }
    if (*pruned > 0) logger.info("[browser] 清理了 {} 条超过 {} 天的浏览记录", *pruned, history_kept_days);
    return static_cast<uint64_t>(*pruned);
}

}  // namespace tavik::browser
