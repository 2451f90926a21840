#pragma once

#include <functional>

#include "base/signals.h"
#include "base/tasks.h"
#include "browser/downloads/naming.h"
#include "browser/downloads/opening.h"
#include "browser/downloads/progress.h"
#include "browser/downloads/record_store.h"
#include "browser/downloads/records.h"
#include "browser/downloads/transfer.h"
#include "browser/records.h"
#include "commands/command_table.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/page_downloads.h"
#include "store/settings.h"

// The downloads of the browser's pages: the engine's, each answered with a file of its own that replaces nothing,
// kept in a list that the pages see and the downloads table mirrors, paused and resumed by our own ranged request,
// and opened only when opening would not run them.
namespace tavik::browser {

/// Why a download ended when its environment's pages went.
inline constexpr std::string_view env_closed_text = "所在的浏览环境被关闭，下载已中断";

/// What the downloads take of the desktop besides the engine.
struct DownloadDesktop {
    /// Opens and shows downloaded files; without one nothing is opened.
    platform::Opener* opener = nullptr;
    /// Asks where a download is saved, when `browser.download_ask` is on; without one nothing is asked.
    platform::Dialogs* dialogs = nullptr;
    /// Where downloads go when the setting names no usable folder.
    fs::path system_folder;
    /// Our own folders, where no download goes: a start of ours acts on what it finds there.
    std::vector<fs::path> own_folders;
};

/// Whose page began a download, as the browser knows its tabs.
struct DownloadOrigin {
    /// The tab whose page began it, or whose page opened the popup that did; 0 for none.
    TabId tab = 0;
    /// The window of the tab whose own page began it, over which the question of where it goes stands; none for a
    /// popup, which never asks.
    std::optional<std::string> window;
    /// The default environment is in private mode, which keeps nothing.
    bool is_private = false;
};

class Downloads {
public:
    enum class Action { Pause, Resume, Cancel };
    using OriginOf = std::function<DownloadOrigin(const platform::DownloadStart&)>;

    struct Uses {
        store::Database& db;
        store::Settings& settings;
        const Events& events;
        TaskPool& pool;
        const Clock& clock;
        platform::PageDownloads& engine;
        /// Our own requests, which resume downloads and take large ones over; without one nothing resumes.
        const net::HttpClient* http = nullptr;
        DownloadDesktop desktop;
        OriginOf origin_of;
        DownloadTransfers::ListenerOf listener_of;
    };
    /// Answers the engine's downloads from now on.
    explicit Downloads(Uses uses);
    Downloads(const Downloads&) = delete;

    /// At start: the stored downloads, pruned, with those that an earlier run left unfinished marked failed.
    void load();
    /// Every record, oldest first.
    std::vector<DownloadItem> list() { return records_.list(); }
    Result<DownloadItem> find(uint64_t id) { return records_.find(id); }
    Status control(uint64_t id, Action action);
    /// Opens a finished file with the desktop's program, unless opening it would run it.
    Status open(uint64_t id);
    /// Shows the file in its folder, or the folder when the file has gone.
    Status reveal(uint64_t id);
    /// Drops the records that are over: those listed, or every one.
    void remove(const std::optional<std::vector<uint64_t>>& ids) { records_.remove_over(ids); }

    /// Whether the tab has a download that is running, paused or can still resume.
    bool has_unfinished(TabId tab);
    /// Ends the tab's unfinished downloads as failed, with that reason.
    void interrupt_tab(TabId tab, const std::string& reason);
    /// Every unfinished download of the environment, as its pages go.
    void interrupt_env(const std::string& env);
    /// At exit, once the pages are closed: every unfinished download ends, the engine's transfers and our own
    /// requests with it, so that none writes or calls back while the browser's parts go.
    void stop();
    /// Records that are over, of the environment.
    uint64_t count_finished(const std::string& env) { return records_.count_over(env); }
    /// Drops the environment's records that are over, and every stored row of it.
    void clear_env(const std::string& env) { records_.clear_env(env); }
    /// Waits until the downloads table holds every change made so far.
    void flush() { records_.flush(); }
    /// `browser.download_dir`, else the desktop's folder.
    fs::path folder();

private:
    platform::DownloadTarget on_start(const platform::DownloadStart& start);
    /// A new record of the download, saved at `wanted` or the first free name beside it: that file, made new.
    std::optional<fs::path> enter(DownloadRecord record, const fs::path& wanted);
    /// Asks the person where the download goes, then hands the engine the file, or cancels it.
    void ask_target(const platform::DownloadStart& start, DownloadRecord record, const fs::path& suggested,
                    const std::string& window, std::stop_token stop);
    void on_progress(const platform::DownloadProgress& progress);
    void on_end(const platform::DownloadEnd& end);
    void interrupt_each(const std::vector<uint64_t>& ids, const std::string& reason);

    Uses uses_;
    DownloadRecords records_;
    ThrottledProgress progress_;
    /// Last, so that its threads end first.
    DownloadTransfers transfers_;
    // Last, so that the engine's events and questions stop before the rest goes.
    Connection progress_listening_;
    Connection end_listening_;
    Connection start_answering_;
};

/// The download list and what can be done to a download.
void register_download_commands(CommandTable& table, Downloads& downloads);

}  // namespace tavik::browser
