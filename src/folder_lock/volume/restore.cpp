#include "folder_lock/volume/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/lock_walk.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr size_t obstacles_shown = 5;

Status check_names(const DirEntry& entry) {
    if (is_plain_component(entry.n) && is_plain_component(entry.i)) return {};
    return folder_lock_error("目录索引里有无效的名称，已拒绝还原: {}", to_utf8_lossy(entry.n));
}

Status set_times(int fd, int64_t modified) {
    if (modified == 0) return {};
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    if (futimens(fd, times) != 0) return os_error(errno);
    return {};
}

class Restorer {
public:
    Restorer(const Secret& key, const ProgressSink& progress, uint64_t total, bool keep_existing)
        : key_(key), progress_(progress), total_(total), keep_existing_(keep_existing) {}

    Status folder(const fs::path& cipher, const FolderHandle& target, const std::string& prefix) {
        const auto index = TRY(load_dir_index_copy(key_, cipher));
        for (const auto& entry : index.e) {
            TRY(check_names(entry));
            const auto relative = join_relative(prefix, entry.n);
            if (entry.k == DirEntryKind::Dir) {
                ++stats.directories;
                const bool made = mkdirat(target.fd(), entry.n.c_str(), private_folder_mode) == 0;
                if (!made && errno != EEXIST) return os_error(errno);
                const auto inner = TRY(target.open_folder(entry.n));
                TRY(folder(cipher / entry.i, inner, relative));
                if (made) {
                    if (fchmod(inner.fd(), entry.p.value_or(private_folder_mode) & 07777) != 0) return os_error(errno);
                    TRY(set_times(inner.fd(), entry.m));
                }
            } else {
                TRY(file(cipher, entry, target, relative));
            }
        }
        return {};
    }

    RestoreStats stats;

private:
    Status file(const fs::path& cipher, const DirEntry& entry, const FolderHandle& target,
                const std::string& relative) {
        if (progress_) progress_({relative, stats.files, total_, VolumePhase::Decrypting});
        auto blob = open_entry(cipher, entry.i, O_RDONLY);
        if (!blob && blob.error().kind == ErrorKind::NotFound) {
            return folder_lock_error("密文文件缺失: {}（索引条目 {}）", cipher / entry.i, entry.n);
        }
        if (!blob) return fail(blob.error());

        const auto staging = fmt::format("{}{}", restore_staging_prefix, hex_encode(random_bytes(8)));
        auto written = [&]() -> Result<uint64_t> {
            const auto out = TRY(target.open_file(staging, O_WRONLY | O_CREAT | O_EXCL));
            encrypted_files::FileSource source(*blob);
            encrypted_files::FileSink sink(out);
            const auto bytes =
                TRY_OR(encrypted_files::decrypt_stream_to_writer(key_, source, sink, entry.s),
                       fail(AppError{error.kind, fmt::format("还原 {} 失败: {}", relative, error.text)}));
            if (fchmod(out.get(), entry.p.value_or(private_file_mode) & 07777) != 0) return os_error(errno);
            TRY(set_times(out.get(), entry.m));
            return bytes;
        }();
        if (written && rename_unless_taken(target.fd(), staging.c_str(), target.fd(), entry.n.c_str()) != 0) {
            if (errno == EEXIST && keep_existing_) {
                ++stats.kept;
                return target.remove_file(staging);
            }
            written =
                errno == EEXIST ? folder_lock_error("目标处已有同名项，没有覆盖它: {}", relative) : os_error(errno);
        }
        if (!written) {
            (void)target.remove_file(staging);
            return fail(written.error());
        }
        ++stats.files;
        stats.bytes += *written;
        return {};
    }

    const Secret& key_;
    const ProgressSink& progress_;
    uint64_t total_;
    bool keep_existing_;
};

Result<bool> whole_below(const Secret& key, const fs::path& cipher, const fs::path& target, bool any_size) {
    const auto index = TRY(load_dir_index_copy(key, cipher));
    for (const auto& entry : index.e) {
        TRY(check_names(entry));
        struct stat status {};
        if (lstat_deep(target / entry.n, status) != 0) return false;
        if (entry.k == DirEntryKind::Dir) {
            if (!S_ISDIR(status.st_mode) || !TRY(whole_below(key, cipher / entry.i, target / entry.n, any_size))) {
                return false;
            }
        } else if (!S_ISREG(status.st_mode) || (!any_size && static_cast<uint64_t>(status.st_size) != entry.s)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> check_unlock_target(const fs::path& target, const std::vector<ExcludeRule>& rules) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode)) return fmt::format("目标不是文件夹: {}", target);
    // A lock leaves links, FIFOs and the like in place, and with them their folders, and excluded folders and
    // folders of another mount: only a regular file elsewhere is in a restore's way.
    std::vector<std::string> obstacles;
    const auto listed = for_each_lockable_file(target, rules, [&](const std::string& relative, const struct stat&) {
        obstacles.push_back(to_utf8_lossy(relative));
        return obstacles.size() < obstacles_shown;
    });
    if (!listed) return fmt::format("无法读取目标目录 {}: {}", target, listed.error().text);
    if (obstacles.empty()) return std::nullopt;
    return fmt::format("目标目录不为空，无法解锁到此处: {}（其中有：{}）", target, fmt::join(obstacles, "、"));
}

Result<RestoreStats> restore_volume_files(const Secret& key, const fs::path& cipher_root, const fs::path& target,
                                          const ProgressSink& progress, bool keep_existing) {
    TRY(create_folders(target));
    const auto total = TRY(collect_files_recursive(key, cipher_root));
    Restorer restorer(key, progress, total, keep_existing);
    TRY(restorer.folder(cipher_root, TRY(FolderHandle::open(target)), ""));
    // Durable before the folder reads as unlocked, whose next lock would encrypt what is on the disk.
    TRY(sync_file_system(target));
    return restorer.stats;
}

Result<bool> restored_whole(const Secret& key, const fs::path& cipher_root, const fs::path& target, bool any_size) {
    return whole_below(key, cipher_root, target, any_size);
}

}  // namespace tavik::folder_lock
