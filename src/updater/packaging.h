#pragma once

#include "base/files.h"
#include "updater/release.h"

namespace tavik::updater {

/// Where a packager sets the release addresses and the signing key: in the install tree, beside the program, so that
/// nothing in a user's own files can send the updater elsewhere.
inline constexpr std::string_view packaging_file_in_tree = "share/tavik/packaging.json";

struct UpdateSettings {
    std::vector<ReleaseEndpoint> endpoints;
    /// Base64 of a minisign public key file; empty when none is set.
    std::string public_key;
};

/// `plugins.updater.pubkey` and `plugins.updater.endpoints` (base URLs, asked in their order) of the install tree's
/// packaging file, each over what `built_in` gives. A program outside an install tree, or a tree without the file,
/// keeps `built_in`; a file that can't be read is an error, since a packager meant something by it.
Result<UpdateSettings> update_settings(const std::optional<fs::path>& install_root, UpdateSettings built_in);

}  // namespace tavik::updater
