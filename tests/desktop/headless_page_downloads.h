#pragma once

#include <map>
#include <mutex>

#include "base/files.h"
#include "platform/tab_pages.h"

namespace tavik::test {

/// Downloads as records: the test plays the engine. What a download received stays in memory until it ends.
class HeadlessPageDownloads final : public platform::PageDownloads {
public:
    /// The pages whose profiles hold the cookies.
    explicit HeadlessPageDownloads(platform::TabPages& pages) : pages_(pages) {}

    struct EngineDownload {
        platform::DownloadStart start;
        std::optional<fs::path> target;
        std::string received;
        std::optional<uint64_t> total;
        bool live = true;
    };
    /// As a page would begin one: the browser's answer is kept. One answered later has no target until then.
    std::optional<fs::path> start_download(platform::DownloadStart start, std::optional<uint64_t> total = {}) {
        {
            // Known before the answer, which may come from another thread at once.
            std::lock_guard lock(mutex_);
            downloads[start.id] = {start, std::nullopt, {}, total, true};
        }
        const auto target = decide_download ? decide_download(start) : platform::DownloadTarget();
        std::lock_guard lock(mutex_);
        auto& download = downloads.at(start.id);
        if (target.path) download.target = target.path;
        if (!target.path && !target.later) download.live = false;
        return target.path;
    }
    bool set_download_destination(uint64_t id, const fs::path& path) override {
        std::lock_guard lock(mutex_);
        const auto found = downloads.find(id);
        if (found == downloads.end() || !found->second.live) return false;
        found->second.target = path;
        return true;
    }
    void receive(uint64_t id, std::string_view bytes) {
        std::optional<uint64_t> total;
        uint64_t received = 0;
        {
            std::lock_guard lock(mutex_);
            auto& download = downloads.at(id);
            download.received += bytes;
            received = download.received.size();
            total = download.total;
        }
        download_progress.emit({.id = id, .received = received, .total = total});
    }
    /// Writes what came into the target, as the engine does at the end.
    void finish_download(uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            auto& download = downloads.at(id);
            download.live = false;
            if (!write_file_atomically(*download.target, download.received, 0644))
                throw std::runtime_error("can't write the target");
        }
        download_ended.emit({.id = id, .kind = platform::DownloadEnd::Kind::Finished});
    }
    void fail_download(uint64_t id, std::string error) {
        {
            std::lock_guard lock(mutex_);
            downloads.at(id).live = false;
        }
        download_ended.emit({.id = id, .kind = platform::DownloadEnd::Kind::Failed, .error = std::move(error)});
    }

    Result<platform::KeptDownload> stop_download(uint64_t id, const fs::path& keep_at) override {
        std::lock_guard lock(mutex_);
        const auto found = downloads.find(id);
        if (found == downloads.end() || !found->second.live) return custom_error("下载已经结束");
        found->second.live = false;
        TRY(create_file_atomically(keep_at, found->second.received, 0644));
        // As the engine does: its empty file goes with the transfer.
        if (const auto& target = found->second.target; target && fs::is_empty(*target)) fs::remove(*target);
        stopped_downloads.push_back(id);
        return platform::KeptDownload{
            .bytes = found->second.received.size(), .etag = etag, .total = found->second.total, .continuable = true};
    }
    void cancel_download(uint64_t id) override {
        {
            std::lock_guard lock(mutex_);
            const auto found = downloads.find(id);
            if (found == downloads.end() || !found->second.live) return;
            found->second.live = false;
        }
        download_ended.emit({.id = id, .kind = platform::DownloadEnd::Kind::Cancelled});
    }
    Result<std::string> cookie_header(const std::string& env, const std::string&) override {
        if (!pages_.has_profile(env)) return custom_error("浏览环境 {} 没有打开", env);
        std::lock_guard lock(mutex_);
        return cookies;
    }
    /// The download as it stands, read under the lock that the browser's threads take to change it.
    EngineDownload download(uint64_t id) {
        std::lock_guard lock(mutex_);
        return downloads.at(id);
    }
    std::map<uint64_t, EngineDownload> downloads;
    std::vector<uint64_t> stopped_downloads;
    std::optional<std::string> etag;
    std::string cookies;

private:
    platform::TabPages& pages_;
    std::mutex mutex_;
};

}  // namespace tavik::test
