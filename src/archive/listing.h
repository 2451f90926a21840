#pragma once

#include <memory>

#include "archive/tracked_run.h"

namespace tavik::archive {

enum class EntryKind { File, Folder, Symlink, HardLink, Other };

struct ArchiveEntry {
    /// As the archive holds it, with "/" between folders: the bytes of the name that comes out, which need not be
    /// UTF-8. Shown, it goes through `to_utf8_lossy`.
    std::string name;
    uint64_t size = 0;
    /// What a hard link names.
    std::optional<std::string> hard_link;
    EntryKind kind = EntryKind::File;
    /// The length of a symbolic link's target.
    uint64_t link_bytes = 0;
    /// False when the archive leaves the size to be learnt by reading the data, as a stream may.
    bool size_known = true;
};

struct ExtractPlan {
    std::string dest;
    bool created_folder = false;  ///< The plan names a new folder that the extraction makes.
};
TAVIK_CAMEL_RECORD(ExtractPlan, dest, created_folder)

using Listing = std::shared_ptr<const std::vector<ArchiveEntry>>;

/// By the archive's last extension against what the tool reads.
Status check_archive_readable(const fs::path& archive);
/// Read by libarchive, the library that bsdtar is built on, in the formats it reads and under the locale it runs in,
/// so that the names and sizes are those that an extraction meets, whatever owners, dates or spaces the archive
/// holds. The three newest listings are kept, by path, size and modification time.
Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop = {});
/// Whether the archive is in one of the formats that a listing reads. Extraction hands any file to bsdtar, which also
/// reads formats whose entries name files of this disk to copy (mtree): an archive that no listing recognises is
/// never extracted, even where a listing that fails further in still lets a bounded extraction run.
Status check_archive_format(const fs::path& archive, std::stop_token stop = {});
/// The names as shown, bytes that aren't UTF-8 replaced.
Result<std::vector<std::string>> list_archive_entries(const fs::path& archive, std::stop_token stop = {});

/// The entries of an archive held in memory, read as a listing of a file reads them.
Result<std::vector<ArchiveEntry>> read_listing(std::string_view bytes);

/// Beside the archive: its own top folder when it has one that is free, else a new folder named after it. The names
/// are the entries' own.
Result<ExtractPlan> plan_extract_target(const fs::path& archive, const std::vector<std::string>& names);

/// The path with " (n)" after `base` in `folder`, the first that is free, for n from 2; a random id after 999.
fs::path free_name(const fs::path& folder, std::string_view base, std::string_view suffix = "");

}  // namespace tavik::archive
