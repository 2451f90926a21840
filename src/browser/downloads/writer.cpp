#include "browser/downloads/writer.h"

#include "base/tasks.h"
#include "browser/downloads/logger.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

}  // namespace

DownloadsWriter::DownloadsWriter(store::Database& db) : db_(db), thread_([this] { run(); }) {}

DownloadsWriter::~DownloadsWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DownloadsWriter::send(Request request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    changed_.notify_all();
}

void DownloadsWriter::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void DownloadsWriter::run() {
    set_thread_name("browser-downloads-db");
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto request = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        write(request);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void DownloadsWriter::write(const Request& request) {
    const auto written = std::visit(
        [&](const auto& step) -> Result<int64_t> {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, Insert>) {
                const auto& item = step.item;
                return db_.execute(
                    "INSERT OR IGNORE INTO browser_downloads (id, env_id, url, site, name, path, total, received, "
                    "state, error, started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                    {item.id, item.env, item.url, item.site, item.name, item.path, item.total, item.received,
                     item.state, item.error, item.started_at});
            } else if constexpr (std::is_same_v<Step, Update>) {
                const auto& item = step.item;
                return db_.execute(
                    "UPDATE browser_downloads SET name = ?2, path = ?3, total = ?4, received = ?5, state = ?6, "
                    "error = ?7 WHERE id = ?1",
                    {item.id, item.name, item.path, item.total, item.received, item.state, item.error});
            } else if constexpr (std::is_same_v<Step, Delete>) {
                int64_t removed = 0;
                for (const auto id : step.ids)
                    removed += TRY(db_.execute("DELETE FROM browser_downloads WHERE id = ?1", {id}));
                return removed;
            } else {
                return db_.execute("DELETE FROM browser_downloads WHERE env_id = ?1", {step.env});
            }
        },
        request);
    if (!written) logger.warn("[browser] 写下载记录失败: {}", written.error().message());
}

}  // namespace tavik::browser
