#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/record.h"
#include "crypto/secret.h"

// A cipher volume names every file and folder by a random blob id; the one record of the plain names, kinds, sizes,
// times and modes is the index `.tvkdir` of each cipher folder, a container (header flags 1) sealed with the volume
// key around compact JSON. Names are compared exactly: on this file system `Makefile` and `makefile` are two files.
namespace tavik::folder_lock {

class FolderHandle;

inline constexpr std::string_view index_file_name = ".tvkdir";
inline constexpr std::string_view index_staging_name = ".tvkdir.tmp";
inline constexpr uint32_t dir_index_version = 1;

enum class DirEntryKind { File, Dir };
TAVIK_ENUM(DirEntryKind, "file", "dir")

struct DirEntry {
    std::string n;  ///< The plain name: one component, never "." or "..".
    std::string i;  ///< The blob id: the entry's file or folder in the same cipher folder.
    DirEntryKind k = DirEntryKind::File;
    uint64_t s = 0;  ///< Plain size; 0 for folders.
    int64_t m = 0;   ///< Modification time, whole seconds since 1970; 0 when unknown.
    int64_t c = 0;   ///< Creation time, the same unit.
    /// Permission bits. Absent in indexes written without them, which restore as 0600 files and 0700 folders.
    std::optional<uint32_t> p;
    /// The modification time to the nanosecond, kept when it falls within the second `m` names: a writer that knows
    /// only `m` and changes it leaves a stale one, which is then ignored.
    std::optional<int64_t> mn;
    /// Access and status-change times in nanoseconds; absent, they are the modification time.
    std::optional<int64_t> an;
    std::optional<int64_t> tn;

    bool operator==(const DirEntry&) const = default;
};
TAVIK_RECORD(DirEntry, n, i, k, (s, defaulted), (m, defaulted), (c, defaulted), (p, omit_empty),
             (mn, omit_empty, defaulted), (an, omit_empty, defaulted), (tn, omit_empty, defaulted))

inline constexpr int64_t nanoseconds_per_second = 1'000'000'000;
/// An entry's times in nanoseconds since 1970.
int64_t modified_ns(const DirEntry& entry);
int64_t accessed_ns(const DirEntry& entry);
int64_t changed_ns(const DirEntry& entry);
/// Sets `m` and `mn` together.
void set_modified_ns(DirEntry& entry, int64_t ns);

struct DirIndex {
    uint32_t v = dir_index_version;
    std::vector<DirEntry> e;

    /// By exact name.
    const DirEntry* find(std::string_view name) const;
    /// Replaces the entry of that exact name, or appends.
    void upsert(DirEntry entry);
};
TAVIK_RECORD(DirIndex, v, e)

/// The encoded plaintext of an index, and its reading; exposed for the frozen samples.
std::string encode_dir_index(const DirIndex& index);
Result<DirIndex> decode_dir_index(std::string_view json);

/// Served from a cache of the 512 most recently used folders; a folder without `.tvkdir` is empty.
Result<std::shared_ptr<const DirIndex>> load_dir_index(const Secret& key, const fs::path& folder);
Result<DirIndex> load_dir_index_copy(const Secret& key, const fs::path& folder);
/// Writes `.tvkdir.tmp`, flushes it, renames it over `.tvkdir` and flushes the folder, so that a crash leaves the old
/// index or the new one. Callers that read first hold `dir_index_lock`.
Status save_dir_index(const Secret& key, const fs::path& folder, const DirIndex& index);
/// The same into an open folder, wherever it has been moved since it was opened. The cache is left alone: it knows
/// folders by their paths.
Status save_dir_index_in(const Secret& key, const FolderHandle& folder, const DirIndex& index);

/// The mutex that serialises the read-modify-write cycles of one cipher folder.
Result<std::shared_ptr<std::mutex>> dir_index_lock(const fs::path& folder);
/// After each read-modify-write save; with TAVIK_DIRINDEX_STATS=1 logs the average costs every 200 updates.
void record_dir_index_update();

inline constexpr size_t blob_id_length = 32;
/// 16 random bytes as a version-4 UUID, in 32 lower-case hexadecimal digits.
std::string new_blob_id();

void clear_dir_index_cache();
/// Drops the cached indexes of the folders at and below `root`, whose volume is gone.
void forget_cached_indexes_below(const fs::path& root);

struct DirIndexStats {
    std::atomic<uint64_t> updates{0}, load_ns{0}, encode_ns{0}, entries_written{0}, write_ns{0}, fsync_ns{0},
        rename_ns{0}, create_calls{0}, create_ns{0}, blob_encrypt_ns{0}, blob_fsync_ns{0}, blob_rename_ns{0};
};
DirIndexStats& dir_index_stats();

}  // namespace tavik::folder_lock
