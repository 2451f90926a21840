#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

// The download list as the pages see it and `browser://downloads` carries it.
namespace tavik::browser {

enum class DownloadState { Downloading, Paused, Completed, Failed, Cancelled };
TAVIK_ENUM(DownloadState, "downloading", "paused", "completed", "failed", "cancelled")

/// One download of a tab's page, as the pages see it.
struct DownloadItem {
    uint64_t id = 0;
    uint64_t tab_id = 0;
    std::string env;
    std::string url;
    /// The registrable site of the address, else its host.
    std::string site;
    std::string name;
    std::string path;
    std::optional<uint64_t> total;
    uint64_t received = 0;
    DownloadState state = DownloadState::Downloading;
    /// Bytes a second, over the last stretch; 0 unless downloading.
    uint64_t speed = 0;
    int64_t started_at = 0;
    std::optional<std::string> error;
    bool can_resume = false;
};
TAVIK_RECORD(DownloadItem, id, tab_id, env, url, site, name, path, total, received, state, speed, started_at, error,
             can_resume)

/// What `browser://downloads` carries: the records that changed, and the ids that went.
struct DownloadsChanged {
    std::vector<DownloadItem> items;
    std::vector<uint64_t> removed;
};
TAVIK_RECORD(DownloadsChanged, items, removed)

/// Running, paused, or failed with its bytes kept for a resume: such a download is not over.
inline bool is_unfinished(const DownloadItem& item) {
    return item.state == DownloadState::Downloading || item.state == DownloadState::Paused ||
           (item.state == DownloadState::Failed && item.can_resume);
}

inline bool is_over(const DownloadItem& item) {
    return !is_unfinished(item);
}

/// Why a download that was unfinished when the program closed ended.
inline constexpr std::string_view program_closed_text = "Tavik 关闭时还没下完，已中断";

}  // namespace tavik::browser
