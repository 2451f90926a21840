#pragma once

#include <memory>

#include "archive/tracked_run.h"

namespace tavik::archive {

struct ArchiveEntry {
    std::string name;  ///< As the listing prints it, with "/" between folders.
    uint64_t size = 0;
    /// What a hard link names, as the listing prints it after " link to ".
    std::optional<std::string> hard_link;
};

struct ExtractPlan {
    std::string dest;
    bool created_folder = false;  ///< The plan names a new folder that the extraction makes.
};
TAVIK_CAMEL_RECORD(ExtractPlan, dest, created_folder)

/// Between a hard link's name and its target in a verbose listing.
inline constexpr std::string_view hard_link_mark = " link to ";

using Listing = std::shared_ptr<const std::vector<ArchiveEntry>>;

/// By the archive's last extension against what the tool reads.
Status check_archive_readable(const fs::path& archive);
/// The three newest listings are kept, by path, size and modification time.
Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop = {});
Result<std::vector<std::string>> list_archive_entries(const fs::path& archive, std::stop_token stop = {});

/// The verbose listing's lines as entries.
std::vector<ArchiveEntry> parse_verbose_listing(std::string_view text);

/// Beside the archive: its own top folder when it has one that is free, else a new folder named after it.
Result<ExtractPlan> plan_extract_target(const fs::path& archive, const std::vector<std::string>& names);

/// The path with " (n)" after `base` in `folder`, the first that is free, for n from 2; a random id after 999.
fs::path free_name(const fs::path& folder, std::string_view base, std::string_view suffix = "");

}  // namespace tavik::archive
