#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/linux/glib_handles.h"
#include "platform/tab_pages.h"

namespace tavik::platform {

/// The engine's feature that looks up, outside every proxy, the names that a page asks it to look up ahead.
inline constexpr std::string_view dns_prefetch_feature = "LinkDNSPrefetch";

/// One environment's engine: its web context, its store of site data and its way to the network. It is never the
/// context of our own pages: no scheme of ours is registered on it, and its views never get the command bridge.
/// For the main loop alone, but for `folder_size`.
class TabContext {
public:
    static Result<std::unique_ptr<TabContext>> open(const WebProfile& profile);

    const WebProfile& profile() const { return profile_; }
    WebKitWebContext* context() const { return context_.get(); }
    /// For each new view of the profile.
    Object<WebKitSettings> settings() const;

    /// What the engine holds in memory for an ephemeral profile; `done` is called on the main loop.
    void measure_memory(std::function<void(Result<uint64_t>)> done) const;
    /// Cookies and every site store, the caches when `cache` is set. Fails while a cookie is left.
    void clear(bool cache, std::function<void(Status)> done) const;

    /// The caches alone; cookies and site stores stay.
    void clear_cache(std::function<void(Status)> done) const;

    /// The bytes of every file below the profile's folder; none for an ephemeral profile. Any thread.
    static std::optional<uint64_t> folder_size(const WebProfile& profile);
    /// The part of it that the disk cache holds; none for an ephemeral profile. Any thread.
    static std::optional<uint64_t> cache_folder_size(const WebProfile& profile);

private:
    TabContext(WebProfile profile, Object<WebKitWebsiteDataManager> data, Object<WebKitWebContext> context);

    const WebProfile profile_;
    const Object<WebKitWebsiteDataManager> data_;
    const Object<WebKitWebContext> context_;
};

}  // namespace tavik::platform
