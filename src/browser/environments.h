#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "base/process.h"
#include "base/record.h"
#include "base/result.h"

// Where each browsing environment keeps its data, and what it holds of the machine.
namespace tavik::browser {

namespace fs = std::filesystem;

/// None for an id that could leave its parent folder: empty, or holding '/', '\' or '.'.
std::optional<fs::path> env_data_dir(const fs::path& app_data, std::string_view env);
/// Every folder that the environment's profiles may write: `default` has one for private mode too.
std::vector<fs::path> env_data_roots(const fs::path& app_data, std::string_view env);
/// The default environment's folder, in private mode or not.
fs::path default_data_dir(const fs::path& app_data, bool incognito);

/// Removes the folder and all below it, trying again while something still holds it. Success when it was not there.
Status remove_dir_with_retry(const fs::path& folder);

/// The bytes of the regular files below `path`, links not followed; what can't be read counts 0.
uint64_t measure_path(const fs::path& path);

struct DataUsage {
    uint64_t cache_bytes = 0;
    uint64_t site_bytes = 0;
    uint64_t history_count = 0;
    uint64_t download_count = 0;
    bool operator==(const DataUsage&) const = default;
};
TAVIK_RECORD(DataUsage, cache_bytes, site_bytes, history_count, download_count)

struct ClearSelection {
    bool cache = false;
    bool site_data = false;
    bool history = false;
    bool downloads = false;
};
TAVIK_RECORD(ClearSelection, cache, site_data, history, downloads)

struct ClearReport {
    uint64_t freed_bytes = 0;
    uint64_t history_removed = 0;
    uint64_t downloads_removed = 0;
    /// What is still there although it was to go.
    uint64_t failed = 0;
    bool operator==(const ClearReport&) const = default;
};
TAVIK_RECORD(ClearReport, freed_bytes, history_removed, downloads_removed, failed)

struct EnvMemory {
    std::string env;
    uint64_t bytes = 0;
    size_t processes = 0;
    size_t tabs = 0;
};
TAVIK_RECORD(EnvMemory, env, bytes, processes, tabs)

struct BrowserMemory {
    std::vector<EnvMemory> envs;
    /// The other processes below ours that the pages need: the network's, and our own pages'.
    uint64_t shared_bytes = 0;
};
TAVIK_RECORD(BrowserMemory, envs, shared_bytes)

}  // namespace tavik::browser
