#pragma once

#include "share/pack_extraction.h"

// What the receiver of a pack does: look at it without any key, then open it with this machine's identity or the
// passphrase and write its entries into a folder.
namespace tavik::share {

struct SharePackInfo {
    uint16_t version = 0;
    bool has_password_slot = false;
    uint64_t file_size = 0;
    bool reveals_names = false;  ///< Never: the names are inside the encrypted body.
};
TAVIK_CAMEL_RECORD(SharePackInfo, version, has_password_slot, file_size, reveals_names)

struct ShareExtractResult {
    std::vector<std::string> paths;
    std::optional<std::string> note;
    std::optional<std::string> expires_at;  ///< For display: an expired pack still opens.
    std::optional<std::string> created_at;
    uint64_t total_bytes = 0;
};
TAVIK_CAMEL_RECORD(ShareExtractResult, paths, note, expires_at, created_at, total_bytes)

Result<SharePackInfo> inspect_share_pack(const fs::path& path);

/// Whether the pack opens with this passphrase or identity, so that the user hears of a wrong passphrase before
/// choosing where its files go. Writes nothing.
Result<void> check_share_pack(const fs::path& path, const Secret& passphrase, const std::optional<Secret>& identity);

/// Tries the identity first; an empty passphrase then means none. Nothing is written before a key slot has opened.
Result<ShareExtractResult> extract_share_pack(const fs::path& path, const Secret& passphrase,
                                              const std::optional<Secret>& identity, const fs::path& folder,
                                              const ExtractProgress& progress = {}, const StagingRecords& staging = {},
                                              std::stop_token stop = {});

}  // namespace tavik::share
