#pragma once

#include <functional>
#include <stop_token>
#include <vector>

#include "base/staging_folders.h"
#include "share/pack_format.h"

namespace tavik::share {

using ExtractProgress = std::function<void(uint64_t done, uint64_t total)>;

/// Writes each entry of an opened pack into the folder, which is made if missing, as a new file: a name that is taken
/// gets " (2)" and so on before its extension, and nothing that exists is ever written through, links included. An
/// entry that fails is deleted; the complete ones before it stay. Returns the paths in entry order. Entries are
/// written in a private folder there, noted in `staging`, so that the start after a run that died removes them. A stop
/// ends it between two blocks as cancelled, as a failure does.
ShareResult<std::vector<fs::path>> extract_entries(OpenedPack& pack, const fs::path& folder,
                                                   const ExtractProgress& progress = {},
                                                   const StagingRecords& staging = {}, std::stop_token stop = {});

}  // namespace tavik::share
