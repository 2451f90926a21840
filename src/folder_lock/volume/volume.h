#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "folder_lock/volume/dir_index.h"

// A cipher volume: the folder `<name>.tvkvault` beside a locked folder, whose every cipher folder holds its index, one
// blob per file and one cipher folder per folder, named by blob ids. Walks over a whole volume (counting, verifying,
// repairing) live here. Relative paths in reports are the plain names joined with "/".
namespace tavik::folder_lock {

inline constexpr std::string_view volume_suffix = ".tvkvault";
inline constexpr std::string_view recovery_file_name = ".tvk-recovery";
inline constexpr std::string_view decoy_manifest_name = ".tvk-decoy";
inline constexpr std::string_view quarantine_folder_name = ".tvk-quarantine";

/// Names that are never blobs: those that begin with ".tvk", and "desktop.ini" in any case.
bool is_reserved_volume_name(std::string_view name);

/// Whether the open blob is whole: its length fits `size` bytes of plaintext and every chunk authenticates. A blob
/// cut at a chunk boundary reads as shorter, hence the size.
Status check_blob(const Secret& key, const UniqueFd& blob, uint64_t size);
/// For an open blob that goes on past the container of `size` bytes, `size` at a chunk's end, as a write-back that
/// appends to a file's own blob leaves it until its record names the new size: how many bytes its sound chunks hold
/// from the start, up to the first that isn't whole. Fails when they hold less than `size`.
Result<uint64_t> sound_length_past(const Secret& key, const UniqueFd& blob, uint64_t size);
/// Moves a blob or a cipher folder into a quarantine folder, made when missing, under its own name: it is kept and
/// named by no index.
Status move_to_quarantine(const fs::path& path, const fs::path& quarantine);

/// What a volume's quarantine holds: what replays after a crash or a power loss could not apply (parts of writes
/// that never reached the disk whole, and their records), and what repairs moved aside. Nothing reads it back.
struct QuarantineSummary {
    uint64_t files = 0;
    uint64_t bytes = 0;

    bool operator==(const QuarantineSummary&) const = default;
};
TAVIK_CAMEL_RECORD(QuarantineSummary, files, bytes)

/// None when the volume has no quarantine or an empty one.
std::optional<QuarantineSummary> quarantine_summary(const fs::path& volume_root);
/// Removes the quarantine with all it holds.
Status clear_quarantine(const fs::path& volume_root);

enum class VolumePhase { Scanning, Encrypting, Decrypting, Verifying, Finalizing };
TAVIK_ENUM(VolumePhase, "scanning", "encrypting", "decrypting", "verifying", "finalizing")

struct VolumeProgress {
    std::string current_file;
    uint64_t current = 0;  ///< Items done before this one.
    uint64_t total = 0;
    VolumePhase phase = VolumePhase::Scanning;
};
using ProgressSink = std::function<void(const VolumeProgress&)>;

/// The payload of "folder-lock://progress".
struct ProgressPayload {
    std::string id;
    VolumePhase phase = VolumePhase::Scanning;
    uint64_t current = 0;
    uint64_t total = 0;
    std::string current_file;
};
TAVIK_CAMEL_RECORD(ProgressPayload, id, phase, current, total, current_file)

struct VolumeStats {
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t bytes = 0;
};

/// From the indexes alone; the blobs are not read.
Result<VolumeStats> volume_stats(const Secret& key, const fs::path& cipher_folder);
Result<uint64_t> collect_files_recursive(const Secret& key, const fs::path& cipher_folder);

struct VerifyReport {
    std::string folder_id;
    uint64_t checked_files = 0;
    std::vector<std::string> corrupted;
    std::vector<std::string> orphans;
    std::vector<std::string> missing;
    bool healthy = true;
};
TAVIK_CAMEL_RECORD(VerifyReport, folder_id, checked_files, corrupted, orphans, missing, healthy)

/// Reads every blob against its index entry, its recorded size included, and changes nothing. Damage is reported;
/// an index that can't be read, a blob that can't be opened or a folder that can't be listed ends the walk.
Result<VerifyReport> verify_volume(const Secret& key, std::string_view folder_id, const fs::path& volume_root,
                                   const ProgressSink& progress);

struct RepairReport {
    std::string folder_id;
    uint64_t checked_files = 0;
    std::vector<std::string> dropped_missing;
    std::vector<std::string> quarantined_corrupted;
    std::vector<std::string> quarantined_orphans;
    std::optional<std::string> quarantine_dir;
};
TAVIK_CAMEL_RECORD(RepairReport, folder_id, checked_files, dropped_missing, quarantined_corrupted, quarantined_orphans,
                   quarantine_dir)

/// What a shallow walk finds that no index names: the relative paths of stray objects, and whether a quarantine
/// holds anything. A volume with either still holds data that only it has.
struct Unreferenced {
    std::vector<std::string> orphans;
    bool quarantine = false;
};
Result<Unreferenced> find_unreferenced(const Secret& key, const fs::path& volume_root);

/// Drops the entries whose blob or cipher folder is gone and moves what is damaged (when `deep`, which reads every
/// blob) or unreferenced into a fresh folder of `.tvk-quarantine`. Nothing is ever deleted.
Result<RepairReport> quarantine_dir(const Secret& key, std::string_view folder_id, const fs::path& volume_root,
                                    bool deep, const ProgressSink& progress);

}  // namespace tavik::folder_lock
