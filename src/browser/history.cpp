#include "browser/history.h"

#include "base/log.h"
#include "base/text.h"
#include "browser/pages.h"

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

void History::record_visit(TabId id, const std::string& url) {
    std::optional<std::string> env;
    std::string title;
    {
        auto state = registry_.lock();
        env = state->history_env_of_tab(id);
        if (const auto* tab = state->find_tab(id)) title = tab->title;
    }
    if (!env || !is_recordable_url(url)) return;
    // The time of the visit, however long the write waits.
    const auto at = clock_.unix_seconds();
    write([this, env = *env, url, title = std::string(trim(title)), at] {
        if (!recording_enabled(settings_)) return;
        auto counted = db_.execute(count_visit_sql, {env, url, title, at});
        if (!counted) logger.warn("[browser] 记录浏览记录失败: {}", counted.error().message());
    });
}

void History::update_title(const std::string& env, const std::string& url, const std::string& title) {
    auto trimmed = std::string(trim(title));
    if (trimmed.empty() || !is_recordable_url(url)) return;
    write([this, env, url, trimmed = std::move(trimmed)] {
        if (!recording_enabled(settings_)) return;
        auto updated =
            db_.execute("UPDATE browser_history SET title = ?3 WHERE env_id = ?1 AND url = ?2", {env, url, trimmed});
        if (!updated) logger.warn("[browser] 更新浏览记录标题失败: {}", updated.error().message());
    });
}

void History::write(std::function<void()> write) {
    {
        std::lock_guard lock(mutex_);
        writes_.push_back(std::move(write));
        if (std::exchange(writing_, true)) return;
    }
    // One task writes whatever is queued, in order, and ends when nothing is left.
    const bool accepted = pool_.spawn([this](std::stop_token) {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (writes_.empty()) {
                    writing_ = false;
                    return;
                }
                next = std::move(writes_.front());
                writes_.pop_front();
            }
            next();
        }
    });
    // A stopping pool runs nothing more.
    if (!accepted) {
        std::lock_guard lock(mutex_);
        writes_.clear();
        writing_ = false;
    }
}

Result<uint64_t> History::prune_expired() {
    const auto cut_off = clock_.unix_seconds() - history_kept_days * seconds_per_day;
    auto pruned = db_.execute("DELETE FROM browser_history WHERE last_visit < ?1", {cut_off});
    if (!pruned) {
        logger.warn("[browser] 清理过期浏览记录失败: {}", pruned.error().message());
        return fail(pruned.error());
    }
    if (*pruned > 0) logger.info("[browser] 清理了 {} 条超过 {} 天的浏览记录", *pruned, history_kept_days);
    return static_cast<uint64_t>(*pruned);
}

Result<uint64_t> History::clear(const std::optional<std::string>& env) {
    if (env) return static_cast<uint64_t>(TRY(db_.execute("DELETE FROM browser_history WHERE env_id = ?1", {*env})));
    return static_cast<uint64_t>(TRY(db_.execute("DELETE FROM browser_history")));
}

uint64_t History::count(const std::string& env) {
    auto counted = db_.query_one<int64_t>("SELECT COUNT(*) FROM browser_history WHERE env_id = ?1", {env});
    return counted && *counted ? static_cast<uint64_t>(std::max<int64_t>(**counted, 0)) : 0;
}

}  // namespace tavik::browser
