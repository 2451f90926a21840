#include "folder_lock/volume/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <unordered_set>

#include "base/text.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

enum class Found { Missing, File, Folder };

Found what_is_at(const fs::path& folder, std::string_view blob_id) {
    if (!is_plain_component(blob_id)) return Found::Missing;
    struct stat status {};
    if (lstat_deep(folder / std::string(blob_id), status) != 0) return Found::Missing;
    if (S_ISREG(status.st_mode)) return Found::File;
    if (S_ISDIR(status.st_mode)) return Found::Folder;
    return Found::Missing;
}

Result<uint64_t> count_tree(const Secret& key, const fs::path& folder, VolumeStats& stats) {
    const auto index = TRY(load_dir_index_copy(key, folder));
    for (const auto& entry : index.e) {
        if (entry.k == DirEntryKind::File) {
            ++stats.files;
            stats.bytes += entry.s;
        } else {
            ++stats.dirs;
            if (!is_plain_component(entry.i)) continue;
            TRY(count_tree(key, folder / entry.i, stats));
        }
    }
    return stats.files;
}

/// Verification and repair classify alike, so they are one walk; repair also drops and moves.
class VolumeWalk {
public:
    VolumeWalk(const Secret& key, bool deep, bool repair, ProgressSink progress)
        : key_(key), deep_(deep), repair_(repair), progress_(std::move(progress)) {}

    Status walk(const fs::path& folder, const std::string& prefix) {
        const auto index = TRY(load_dir_index_copy(key_, folder));
        std::set<std::string> drop;
        std::vector<fs::path> move;
        for (const auto& entry : index.e) {
            const auto relative = join_relative(prefix, entry.n);
            const auto found = what_is_at(folder, entry.i);
            if (entry.k == DirEntryKind::Dir) {
                if (found == Found::Folder) {
                    TRY(walk(folder / entry.i, relative));
                } else {
                    missing.push_back(relative);
                    drop.insert(entry.i);
                }
                continue;
            }
            if (found != Found::File) {
                missing.push_back(relative);
                drop.insert(entry.i);
                continue;
            }
            if (!deep_) continue;
            if (progress_) progress_({relative, done_, total, VolumePhase::Verifying});
            if (!TRY(blob_is_sound(folder, entry))) {
                corrupted.push_back(relative);
                drop.insert(entry.i);
                if (repair_) move.push_back(folder / entry.i);
            }
            ++checked;
            ++done_;
        }
        if (repair_ && !drop.empty()) TRY(drop_entries(folder, drop));
        for (const auto& path : move) TRY(move_to_quarantine(path));
        if (!repair_) return scan_orphans(folder, prefix, index);
        return scan_orphans(folder, prefix, TRY(load_dir_index_copy(key_, folder)));
    }

    uint64_t total = 0;
    uint64_t checked = 0;
    std::vector<std::string> missing, corrupted, orphans;
    fs::path quarantine;

private:
    /// Reads the whole container against the recorded size, so that a blob cut at a chunk boundary is caught.
    Result<bool> blob_is_sound(const fs::path& folder, const DirEntry& entry) const {
        auto file = open_entry(folder, entry.i, O_RDONLY);
        if (!file) {
            if (repair_) return false;
            return fail(file.error());
        }
        return check_blob(key_, *file, entry.s).has_value();
    }

    Status drop_entries(const fs::path& folder, const std::set<std::string>& drop) {
        const auto mutex = TRY(dir_index_lock(folder));
        const std::lock_guard lock(*mutex);
        const auto start = std::chrono::steady_clock::now();
        auto index = TRY(load_dir_index_copy(key_, folder));
        dir_index_stats().load_ns += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        std::erase_if(index.e, [&](const DirEntry& entry) { return drop.contains(entry.i); });
        TRY(save_dir_index(key_, folder, index));
        record_dir_index_update();
        return {};
    }

    Status scan_orphans(const fs::path& folder, const std::string& prefix, const DirIndex& index) {
        std::unordered_set<std::string> ids;
        for (const auto& entry : index.e) ids.insert(entry.i);
        const auto names = TRY(TRY(FolderHandle::open(folder)).names());
        for (const auto& name : names) {
            if (is_reserved_volume_name(to_utf8_lossy(name)) || ids.contains(name)) continue;
            if (repair_) TRY(move_to_quarantine(folder / name));
            orphans.push_back(join_relative(prefix, to_utf8_lossy(name)));
        }
        return {};
    }

    Status move_to_quarantine(const fs::path& path) const { return folder_lock::move_to_quarantine(path, quarantine); }

    const Secret& key_;
    bool deep_;
    bool repair_;
    ProgressSink progress_;
    uint64_t done_ = 0;
};

}  // namespace

bool is_reserved_volume_name(std::string_view name) {
    return name.starts_with(".tvk") || ascii_lower(name) == "desktop.ini";
}

Status check_blob(const Secret& key, const UniqueFd& blob, uint64_t size) {
    struct stat status {};
    if (fstat(blob.get(), &status) != 0) return os_error(errno);
    // The length alone tells most cut blobs, and an older version of another size, without reading them.
    if (static_cast<uint64_t>(status.st_size) != encrypted_files::container_length(size)) {
        return encrypted_files::size_mismatch(size,
                                              encrypted_files::container_plaintext_length(status.st_size).value_or(0));
    }
    encrypted_files::FileSource source(blob);
    TRY(encrypted_files::verify_cipher_stream(key, source, size));
    return {};
}

Result<uint64_t> sound_length_past(const Secret& key, const UniqueFd& blob, uint64_t size) {
    struct stat status {};
    if (fstat(blob.get(), &status) != 0) return os_error(errno);
    const auto length = static_cast<uint64_t>(status.st_size);
    if (!encrypted_files::container_goes_on_past(length, size)) {
        return encrypted_files::size_mismatch(size, encrypted_files::container_plaintext_length(length).value_or(0));
    }
    if (lseek(blob.get(), 0, SEEK_SET) != 0) return os_error(errno);
    encrypted_files::FileSource source(blob);
    auto reader = TRY(encrypted_files::ContainerReader::open(key, source));
    for (;;) {
        const auto read = reader.plaintext_bytes();
        const auto chunk = reader.next();
        if (chunk && !chunk->empty()) continue;
        if (read >= size) return read;
        if (!chunk) return fail(chunk.error());
        return encrypted_files::size_mismatch(size, read);
    }
}

Status move_to_quarantine(const fs::path& path, const fs::path& quarantine) {
    TRY(create_private_folders(quarantine));
    if (!path.has_filename()) return folder_lock_error("无效的密文路径: {}", path);
    const auto target = quarantine / path.filename();
    if (rename_deep(path, target, RENAME_NOREPLACE) != 0) {
        return folder_lock_error("挪进隔离目录失败 [{}]: {}", path, std::strerror(errno));
    }
    return sync_folder(quarantine);
}

std::optional<QuarantineSummary> quarantine_summary(const fs::path& volume_root) {
    const auto quarantine = volume_root / quarantine_folder_name;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(quarantine, error))) return std::nullopt;
    QuarantineSummary summary;
    // Counted as far as it can be read: a folder moved there may lie deeper than a path can reach.
    for (fs::recursive_directory_iterator item(quarantine, error), end; !error && item != end; item.increment(error)) {
        std::error_code ignored;
        if (!item->is_regular_file(ignored)) continue;
        ++summary.files;
        summary.bytes += item->file_size(ignored);
    }
    if (summary.files == 0) return std::nullopt;
    return summary;
}

Status clear_quarantine(const fs::path& volume_root) {
    const auto quarantine = volume_root / quarantine_folder_name;
    forget_cached_indexes_below(quarantine);
    TRY(remove_tree_deep(quarantine));
    return sync_folder(volume_root);
}

Result<VolumeStats> volume_stats(const Secret& key, const fs::path& cipher_folder) {
    VolumeStats stats;
    TRY(count_tree(key, cipher_folder, stats));
    return stats;
}

Result<uint64_t> collect_files_recursive(const Secret& key, const fs::path& cipher_folder) {
    return TRY(volume_stats(key, cipher_folder)).files;
}

Result<VerifyReport> verify_volume(const Secret& key, std::string_view folder_id, const fs::path& volume_root,
                                   const ProgressSink& progress) {
    VolumeWalk walk(key, true, false, progress);
    walk.total = collect_files_recursive(key, volume_root).value_or(0);
    TRY(walk.walk(volume_root, ""));
    VerifyReport report{std::string(folder_id), walk.checked, walk.corrupted, walk.orphans, walk.missing};
    report.healthy = report.corrupted.empty() && report.orphans.empty() && report.missing.empty();
    return report;
}

Result<Unreferenced> find_unreferenced(const Secret& key, const fs::path& volume_root) {
    VolumeWalk walk(key, false, false, nullptr);
    TRY(walk.walk(volume_root, ""));
    std::error_code ignored;
    const auto quarantine = volume_root / quarantine_folder_name;
    return Unreferenced{walk.orphans, fs::is_directory(quarantine, ignored) && !fs::is_empty(quarantine, ignored)};
}

Result<RepairReport> quarantine_dir(const Secret& key, std::string_view folder_id, const fs::path& volume_root,
                                    bool deep, const ProgressSink& progress) {
    VolumeWalk walk(key, deep, true, progress);
    if (deep) walk.total = collect_files_recursive(key, volume_root).value_or(0);
    walk.quarantine = volume_root / quarantine_folder_name / new_blob_id();
    TRY(walk.walk(volume_root, ""));
    RepairReport report{std::string(folder_id), walk.checked, walk.missing, walk.corrupted, walk.orphans};
    if (is_folder(walk.quarantine)) report.quarantine_dir = walk.quarantine.native();
    return report;
}

}  // namespace tavik::folder_lock
