#pragma once

#include "archive/listing.h"
#include "base/staging_folders.h"

namespace tavik::archive {

/// Extracts into a new private folder inside `dest`, then moves what came out into `dest` without replacing anything:
/// an entry whose name is taken there stays out, and a folder on both sides is merged. Refused before it starts: an
/// archive whose hard link names no earlier entry, and one that declares more than the disk has free. A run that
/// writes more than it declared or fills the disk is stopped, as is one whose token fires; what it wrote goes.
/// Device nodes, FIFOs and set-id bits never come out. The private folder is noted in `records`, so that the start
/// after a run that died removes it.
Status extract_with_tar(const fs::path& archive, const fs::path& dest, ArchiveProgressReporter& reporter,
                        std::stop_token stop = {}, const StagingRecords& records = {});
/// From the file that was opened, whatever has its path by now; bsdtar reads the same descriptor's file, and a run
/// that brought out anything its listing did not show, or read a file written to meanwhile, places nothing.
Status extract_with_tar(const ArchiveFile& file, const fs::path& dest, ArchiveProgressReporter& reporter,
                        std::stop_token stop = {}, const StagingRecords& records = {});

/// The first hard link whose target is not an entry before it, or nothing.
std::optional<ArchiveEntry> link_from_outside(const std::vector<ArchiveEntry>& entries);

/// Refuses a tree below `staging` that holds anything but the entries, at the paths that bsdtar writes their names to,
/// and the folders above them: bsdtar read another face of the file, or other bytes, than the listing did.
Status only_listed(const fs::path& staging, const std::vector<ArchiveEntry>& entries);

/// A size as the user reads it.
std::string size_text(uint64_t bytes);

}  // namespace tavik::archive
