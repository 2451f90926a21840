#include "folder_lock/access_audit.h"

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib"};

constexpr auto receive_patience = std::chrono::seconds(5);
constexpr auto flush_interval = std::chrono::seconds(4);
constexpr size_t flush_size = 2000;
constexpr auto burst_window = std::chrono::seconds(60);
constexpr size_t bulk_threshold = 20;
constexpr size_t git_threshold = 8;
constexpr size_t sample_count = 3;
constexpr int64_t default_limit = 200;

// Indexers and virus scanners read everything by design; their reads are recorded but raise no warning.
constexpr std::array<std::string_view, 7> indexer_exclusions = {
    "**/tracker-miner-fs*", "**/tracker-extract*", "**/localsearch*", "**/baloo_file*", "**/clamd",
    "**/clamscan",          "**/clamdscan",
};

bool excluded_from_bursts(std::string_view exe) {
    return !exe.empty() && std::ranges::any_of(indexer_exclusions,
                                               [&](std::string_view pattern) { return glob_match_path(pattern, exe); });
}

bool in_git_objects(std::string_view path) {
    const auto norm = ascii_lower(path);
    return norm.find("/.git/objects/") != std::string::npos || norm.starts_with(".git/objects/");
}

void add_distinct(std::vector<std::string>& list, const std::string& path) {
    if (std::ranges::find(list, path) == list.end()) list.push_back(path);
}

std::vector<std::string> first_samples(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.begin() + static_cast<ptrdiff_t>(std::min(paths.size(), sample_count))};
}

std::string_view log_name(BurstKind kind) {
    switch (kind) {
        case BurstKind::Bulk:
            return "Bulk";
        case BurstKind::GitObjects:
            return "GitObjects";
        case BurstKind::Canary:
            return "Canary";
    }
    return "";
}

desktop::NoticeInput burst_notice(const AccessBurst& burst) {
    const auto name = exe_file_name(burst.exe);
    const auto first = burst.samples.empty() ? std::optional<std::string>() : burst.samples.front();
    desktop::NoticeInput notice{.route = "/folder-lock",
                                .key = fmt::format("burst:{}", burst.exe),
                                .level = desktop::NoticeLevel::Warn,
                                .icon = desktop::NoticeIcon::Warn};
    switch (burst.kind) {
        case BurstKind::Bulk:
            notice.text = "检测到批量读取加密文件";
            notice.sub = fmt::format("{} 一分钟内打开了 {} 个加密文件", name, burst.count);
            if (first) *notice.sub += fmt::format("，如 {}", *first);
            break;
        case BurstKind::GitObjects:
            notice.text = "检测到批量读取 Git 仓库历史";
            notice.sub = fmt::format("{} 一分钟内读取了 {} 个 Git 对象（含完整历史）", name, burst.count);
            break;
        case BurstKind::Canary:
            notice.text = "诱饵文件被读取";
            notice.sub = fmt::format("{} 读取了诱饵文件，可能有程序在翻找凭据", name);
            if (first) *notice.sub += fmt::format("：{}", *first);
            break;
    }
    return notice;
}

AccessKind source_of(std::string_view text) {
    for (const auto kind : {AccessKind::Read, AccessKind::Metadata, AccessKind::Write, AccessKind::Clipboard}) {
        if (text == enum_name(kind)) return kind;
    }
    return AccessKind::Open;
}

/// `table` is one of ours, never outside text.
Result<int64_t> clear_rows(store::Database& db, std::string_view table, const std::optional<std::string>& folder_id) {
    if (folder_id) return db.execute(fmt::format("DELETE FROM {} WHERE folder_id = ?1", table), {*folder_id});
    return db.execute(fmt::format("DELETE FROM {}", table));
}

std::string_view list_filter(const std::optional<std::string>& folder_id) {
    return folder_id ? "WHERE folder_id = ?1 ORDER BY last_at DESC, id DESC LIMIT ?2"
                     : "WHERE ?1 IS NULL ORDER BY last_at DESC, id DESC LIMIT ?2";
}

}  // namespace

void AccessAuditLog::record_access_rows(const std::vector<AccessRow>& rows) {
    if (rows.empty()) return;
    const auto written = db_.transaction([&]() -> Status {
        for (const auto& row : rows) {
            TRY(
                db_.execute("INSERT INTO folder_lock_accesses (folder_id, exe, path, pid, open_count, source) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (folder_id, exe, path, source) DO UPDATE SET "
                            "pid = excluded.pid, open_count = open_count + excluded.open_count, "
                            "last_at = datetime('now','localtime')",
                            {row.folder_id, row.exe, row.path, row.pid, static_cast<int64_t>(row.count), row.kind}));
        }
        return {};
    });
    if (!written) logger.warn("访问记录落盘失败（{} 条）: {}", rows.size(), written.error().message());
}

void AccessAuditLog::record_denial(const DenialEvent& denial) {
    const auto hits = [&]() -> Result<std::optional<int64_t>> {
        TRY(db_.execute(
            "INSERT INTO folder_lock_denials (folder_id, exe, pid, path, reason) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT (folder_id, exe) DO UPDATE SET pid = excluded.pid, path = excluded.path, "
            "reason = excluded.reason, hit_count = hit_count + 1, last_at = datetime('now','localtime')",
            {denial.folder_id, denial.exe, denial.pid, denial.path, denial.reason}));
        return db_.query_one<int64_t>("SELECT hit_count FROM folder_lock_denials WHERE folder_id = ?1 AND exe = ?2",
                                      {denial.folder_id, denial.exe});
    }();
    if (!hits) return logger.warn("记录拦截失败: {}", hits.error().message());
    const auto count = hits->value_or(0);
    if (count == 1 || count == 10 || (count > 0 && count % 100 == 0)) {
        events_.emit(std::string(denied_event),
                     DeniedPayload{denial.folder_id, denial.exe, denial.path, denial.reason, count});
    }
}

void AccessAuditLog::record_burst(const AccessBurst& burst) {
    noticed.emit(burst_notice(burst));
    events_.emit(std::string(access_burst_event), burst);
    logger.warn("批量读取告警[{}]: {} 读取了 {} 个文件", log_name(burst.kind), burst.exe, burst.count);
}

Result<std::vector<AccessRecord>> AccessAuditLog::accesses(const std::optional<std::string>& folder_id,
                                                           std::optional<int64_t> limit) const {
    return db_.query(fmt::format("SELECT id, folder_id, exe, path, pid, open_count, source, first_at, last_at "
                                 "FROM folder_lock_accesses {}",
                                 list_filter(folder_id)),
                     {folder_id, limit.value_or(default_limit)}, [](store::Row& row) {
                         AccessRecord record;
                         record.id = row.next<int64_t>();
                         record.folder_id = row.next<std::string>();
                         record.exe = row.next<std::string>();
                         record.path = row.next<std::string>();
                         record.pid = row.next<int64_t>();
                         record.open_count = row.next<int64_t>();
                         record.source = source_of(row.next<std::string>());
                         record.first_at = row.next<std::optional<std::string>>().value_or("");
                         record.last_at = row.next<std::optional<std::string>>().value_or("");
                         return record;
                     });
}

Result<std::vector<DenialRecord>> AccessAuditLog::denials(const std::optional<std::string>& folder_id,
                                                          std::optional<int64_t> limit) const {
    return db_.query(fmt::format("SELECT id, folder_id, exe, pid, path, reason, hit_count, first_at, last_at "
                                 "FROM folder_lock_denials {}",
                                 list_filter(folder_id)),
                     {folder_id, limit.value_or(default_limit)}, [](store::Row& row) {
                         DenialRecord record;
                         record.id = row.next<int64_t>();
                         record.folder_id = row.next<std::string>();
                         record.exe = row.next<std::string>();
                         record.pid = row.next<int64_t>();
                         record.path = row.next<std::string>();
                         record.reason = row.next<std::string>();
                         record.hit_count = row.next<int64_t>();
                         record.first_at = row.next<std::optional<std::string>>().value_or("");
                         record.last_at = row.next<std::optional<std::string>>().value_or("");
                         return record;
                     });
}

Result<int64_t> AccessAuditLog::clear_accesses(const std::optional<std::string>& folder_id) {
    return clear_rows(db_, "folder_lock_accesses", folder_id);
}

Result<int64_t> AccessAuditLog::clear_denials(const std::optional<std::string>& folder_id) {
    return clear_rows(db_, "folder_lock_denials", folder_id);
}

std::optional<AccessBurst> AccessAggregator::observe(const AccessEvent& event, Instant now) {
    std::optional<AccessBurst> burst;
    if ((event.kind == AccessKind::Read || event.kind == AccessKind::Clipboard) && !excluded_from_bursts(event.exe)) {
        burst = detect(event, now);
    }
    auto& [pid, count] = rows_[{event.folder_id, event.exe, event.path, event.kind}];
    pid = event.pid;
    ++count;
    return burst;
}

std::optional<AccessBurst> AccessAggregator::detect(const AccessEvent& event, Instant now) {
    const auto [found, fresh] = windows_.try_emplace({event.folder_id, event.exe});
    auto& window = found->second;
    if (fresh || now - window.start >= burst_window) window = {.start = now};
    add_distinct(window.paths, event.path);
    if (in_git_objects(event.path)) add_distinct(window.git_paths, event.path);
    if (!window.canary_reported && bait_.holds(event.folder_id, event.path)) {
        window.canary_reported = true;
        return AccessBurst{event.exe, 1, {event.path}, BurstKind::Canary};
    }
    if (window.git_reported) return std::nullopt;
    if (window.git_paths.size() >= git_threshold) {
        window.git_reported = true;
        return AccessBurst{event.exe, window.git_paths.size(), first_samples(window.git_paths), BurstKind::GitObjects};
    }
    if (!window.bulk_reported && window.paths.size() >= bulk_threshold) {
        window.bulk_reported = true;
        return AccessBurst{event.exe, window.paths.size(), first_samples(window.paths), BurstKind::Bulk};
    }
    return std::nullopt;
}

std::vector<AccessRow> AccessAggregator::take_rows() {
    std::vector<AccessRow> rows;
    rows.reserve(rows_.size());
    for (auto& [key, value] : rows_) {
        rows.push_back(
            {std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), value.first, value.second});
    }
    rows_.clear();
    return rows;
}

void AccessAuditConsumer::start() {
    if (started_.exchange(true)) return logger.warn("访问审计已启动过，忽略本次");
    last_flush_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] {
        set_thread_name("tavik-access-audit");
        run();
    });
}

void AccessAuditConsumer::stop() {
    channel_.close();
    if (thread_.joinable()) thread_.join();
}

void AccessAuditConsumer::run() {
    for (;;) {
        const auto received = channel_.receive(receive_patience);
        if (std::holds_alternative<AuditChannel::Closed>(received)) break;
        if (const auto* message = std::get_if<AuditMessage>(&received)) {
            if (const auto* denial = std::get_if<DenialEvent>(message)) {
                log_.record_denial(*denial);
            } else if (const auto burst =
                           aggregator_.observe(std::get<AccessEvent>(*message), std::chrono::steady_clock::now())) {
                log_.record_burst(*burst);
            }
        }
        if (std::chrono::steady_clock::now() - last_flush_ > flush_interval || aggregator_.pending() >= flush_size) {
            flush();
        }
    }
    flush();
}

void AccessAuditConsumer::flush() {
    log_.record_access_rows(aggregator_.take_rows());
    last_flush_ = std::chrono::steady_clock::now();
}

}  // namespace tavik::folder_lock
