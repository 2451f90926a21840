#pragma once

#include <memory>

#include "base/json.h"
#include "base/result.h"

namespace tavik::updater {

/// A folder with one sub-folder for each version, and the release manifest `latest.json` at its top.
struct ReleaseEndpoint {
    std::string label;
    std::string base_url;
};

/// What a check found: immutable, and shared by the commands and the download.
struct Release {
    std::string version;
    std::optional<std::string> body;
    std::string download_url;
    /// Base64 of a minisign signature file.
    std::string signature;
    Json raw;
};
using SharedRelease = std::shared_ptr<const Release>;

/// The key of this system's entry in a manifest's `platforms`, such as "linux-x86_64".
std::string platform_key();

/// Negative, zero or positive as `a` is older, the same or newer. A leading "v" is ignored; a pre-release such as
/// "1.2.0-rc.1" is older than its release.
int compare_versions(std::string_view a, std::string_view b);

/// The release a manifest describes for the platform, or none when it is not newer than `running`.
Result<std::optional<Release>> read_manifest(const Json& manifest, std::string_view running, std::string_view platform);

}  // namespace tavik::updater
