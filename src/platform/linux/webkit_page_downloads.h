#pragma once

#include <webkit2/webkit2.h>

#include <map>

#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/page_views.h"
#include "platform/page_downloads.h"

namespace tavik::platform {

/// A fetch that the program makes through a page's view for itself (its icon): never one of the person's downloads.
/// Marked before the engine reports it started.
void mark_program_download(WebKitDownload* download);

/// The pages' downloads as the engine's: each profile's web context reports them, and the engine fetches into the
/// file that the browser chose. Everything it holds lives on the main loop.
class WebKitPageDownloads final : public PageDownloads {
public:
    /// `views` tells which page began a download and where a profile's cookies are: asked on the main loop.
    WebKitPageDownloads(MainLoop& loop, PageViews& views);

    /// On the main loop, as each profile opens.
    void watch(const std::string& env, WebKitWebContext* context);

    bool set_download_destination(uint64_t id, const std::filesystem::path& path) override;
    Result<KeptDownload> stop_download(uint64_t id, const std::filesystem::path& keep_at) override;
    void cancel_download(uint64_t id) override;
    Result<std::string> cookie_header(const std::string& env, const std::string& url) override;

private:
    struct EngineDownload {
        Object<WebKitDownload> download;
        std::string env;
        /// Stopped by us for a later resume: its end is not reported.
        bool stopped = false;
        bool ended = false;
    };
    void on_started(const std::string& env, WebKitDownload* download);

    MainLoop& loop_;
    PageViews& views_;
    std::map<uint64_t, EngineDownload> downloads_;
    uint64_t next_download_ = 1;
};

}  // namespace tavik::platform
