#pragma once

#include <sys/stat.h>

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

/// An archive's file, opened once without following a link: its listing, the checks on it and its extraction all read
/// this descriptor, never the path again.
class ArchiveFile {
public:
    /// After the checks of `check_archive_readable`; a link, a FIFO or a folder is no archive.
    static Result<ArchiveFile> open(const fs::path& archive);

    const fs::path& path() const { return path_; }
    int descriptor() const { return file_.get(); }
    const struct stat& opened() const { return opened_; }
    /// Whether the file is still as it was opened: nothing written to it, since every write moves its change time,
    /// which no one but the system sets. A rename or a removal moves it too, and counts as a change.
    bool unchanged() const;
    /// A name by which a child of ours opens this very file, wherever it was moved or whatever now has its path.
    std::string name_for_child() const;

private:
    ArchiveFile(fs::path path, UniqueFd file, const struct stat& opened);

    fs::path path_;
    UniqueFd file_;
    struct stat opened_;
};

/// An archive's entries as an extraction meets them.
struct ArchiveListing {
    Listing entries;
    /// The read options that gave these names, which bsdtar is handed too; empty for none.
    std::string options;
    /// Why the listing stops before the archive ends, when it does: the entries are those met before.
    std::optional<AppError> cut;
    /// The cut is a verdict on the whole archive, known before anything is written (too many entries, a gzip member
    /// whose data doesn't match its trailer), not damage that bsdtar may read past: nothing of it is extracted.
    bool whole_refused = false;
};

/// By the archive's last extension against what the tool reads.
Status check_archive_readable(const fs::path& archive);
/// Read by libarchive, the library that bsdtar is built on, under the locale that bsdtar runs in, so that the names
/// and sizes are those that an extraction meets, whatever owners, dates or spaces the archive holds. The format is
/// chosen as bsdtar chooses it, among every format it reads, so that a file that is two archives at once is taken for
/// the one bsdtar takes it for; one that is then not of the formats listed here (tar, zip, 7z, rar, cab) is refused,
/// as is one that two formats bid for alike, which only the order of asking decides, and one that bsdtar could take
/// for a list of files of this disk to copy (mtree). A ZIP whose names without the
/// UTF-8 flag are not UTF-8 was written in a Chinese code page: its names are read as GBK when all of them are GBK.
/// The work is bounded by the archive's size as an extraction's output is, and the token stops it. The three newest
/// listings are kept, by the file's identity, size, modification and change times.
Result<ArchiveListing> list_archive_file(const ArchiveFile& file, std::stop_token stop = {});
/// The entries, or why they can't all be read.
Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop = {});
/// The names as shown, bytes that aren't UTF-8 replaced.
Result<std::vector<std::string>> list_archive_entries(const fs::path& archive, std::stop_token stop = {});

/// The entries of an archive held in memory, read and refused as a listing of a file is.
Result<std::vector<ArchiveEntry>> read_listing(std::string_view bytes);

/// Beside the archive: its own top folder when it has one that is free, else a new folder named after it. The names
/// are the entries' own.
Result<ExtractPlan> plan_extract_target(const fs::path& archive, const std::vector<std::string>& names);

/// The path with " (n)" after `base` in `folder`, the first that is free, for n from 2; a random id after 999.
fs::path free_name(const fs::path& folder, std::string_view base, std::string_view suffix = "");

}  // namespace tavik::archive
