#pragma once

#include "updater/release.h"

namespace tavik::updater {

/// One place that offers the package.
struct DownloadSource {
    std::string label;
    std::string url;
    /// The position in the list as built: 0 is the release's own URL.
    uint64_t ordinal = 0;
    bool operator==(const DownloadSource&) const = default;
};

/// "R2", "GitHub", "Gitee", "GitCode", or the host as written.
std::string source_label(std::string_view url);

/// The release's URL, the manifest's mirrors for its platform, then a copy under each endpoint.
std::vector<DownloadSource> download_sources(const Release& release, const std::vector<ReleaseEndpoint>& endpoints);

/// The source with the `start` ordinal first, then the others in list order.
std::vector<DownloadSource> attempt_order(std::vector<DownloadSource> sources, std::optional<uint64_t> start);

/// A file name made of safe characters only, taken from the URL's last segment; "update.bin" when none is left.
std::string package_file_name(std::string_view url);

}  // namespace tavik::updater
