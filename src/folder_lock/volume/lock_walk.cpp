#include "folder_lock/volume/lock_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>

#include "base/log.h"
#include "base/text.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/deep_paths.h"
#include "folder_lock/volume/file_removal.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};
constexpr size_t names_shown = 5;

using Clock = std::chrono::steady_clock;

uint64_t nanoseconds_since(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

struct Child {
    enum class Kind { Gone, File, Folder, Other } kind = Kind::Gone;
    struct stat status {};
    uint64_t mount_id = 0;
    int64_t born = 0;
};

Result<Child> look_at(const FolderHandle& folder, const std::string& name) {
    struct statx found {};
    if (statx(folder.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, statx_identity_mask(), &found) != 0) {
        if (errno == ENOENT) return Child{};
        return os_error(errno);
    }
    Child child;
    child.mount_id = mount_id_of(found);
    child.born = (found.stx_mask & STATX_BTIME) && found.stx_btime.tv_sec > 0 ? found.stx_btime.tv_sec : 0;
    if (fstatat(folder.fd(), name.c_str(), &child.status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Child{};
        return os_error(errno);
    }
    const auto type = child.status.st_mode;
    child.kind = S_ISREG(type) ? Child::Kind::File : S_ISDIR(type) ? Child::Kind::Folder : Child::Kind::Other;
    return child;
}

int64_t seconds_or_zero(const timespec& time) {
    return time.tv_sec > 0 ? time.tv_sec : 0;
}

Failure name_not_utf8(std::string_view relative) {
    return folder_lock_error("文件名不是 UTF-8，索引无法记录: {}", to_utf8_lossy(relative));
}

struct ScanCounters {
    int64_t files = 0;
    int64_t bytes = 0;
};

/// Nothing, or the reason the folder can't be locked.
Result<std::optional<std::string>> scan_tree(const FolderHandle& folder, const std::string& prefix, uint64_t mount,
                                             const std::vector<ExcludeRule>* rules, ScanCounters& counters,
                                             std::vector<ExcludedDir>& excluded) {
    for (const auto& name : TRY(folder.names())) {
        const auto relative = join_relative(prefix, name);
        const auto child = TRY(look_at(folder, name));
        if (rules != nullptr && !is_utf8(name) && child.kind != Child::Kind::Other) {
            return fmt::format("文件名不是 UTF-8，索引无法记录: {}", to_utf8_lossy(relative));
        }
        if (child.kind == Child::Kind::File) {
            if (name.starts_with(restore_staging_prefix)) continue;
            ++counters.files;
            counters.bytes += child.status.st_size;
        } else if (child.kind == Child::Kind::Folder && child.mount_id == mount) {
            const auto inner = TRY(folder.open_folder(name));
            if (rules != nullptr && excluded_by(name, *rules)) {
                ScanCounters below;
                std::vector<ExcludedDir> ignored;
                TRY(scan_tree(inner, relative, mount, nullptr, below, ignored));
                excluded.push_back({relative, below.files, below.bytes});
                continue;
            }
            if (auto refusal = TRY(scan_tree(inner, relative, mount, rules, counters, excluded))) return refusal;
        }
    }
    return std::nullopt;
}

/// False once the visitor ended the walk.
Result<bool> visit_files(const FolderHandle& folder, const std::string& prefix, uint64_t mount,
                         const std::vector<ExcludeRule>& rules,
                         const std::function<bool(const std::string&, const struct stat&)>& visit) {
    for (const auto& name : TRY(folder.names())) {
        const auto relative = join_relative(prefix, name);
        const auto child = TRY(look_at(folder, name));
        if (child.kind == Child::Kind::File && !visit(relative, child.status)) return false;
        if (child.kind == Child::Kind::Folder && child.mount_id == mount && !excluded_by(name, rules) &&
            !TRY(visit_files(TRY(folder.open_folder(name)), relative, mount, rules, visit))) {
            return false;
        }
    }
    return true;
}

class Encryptor {
public:
    Encryptor(const Secret& key, const EncryptOptions& options, uint64_t mount)
        : key_(key), options_(options), mount_(mount) {}

    Status walk(const FolderHandle& source, const fs::path& cipher, const std::string& prefix) {
        if (mkdir_deep(cipher, private_folder_mode) != 0 && errno != EEXIST) return os_error(errno);
        auto index = TRY(load_dir_index_copy(key_, cipher));
        std::set<std::string> seen;
        std::vector<DirEntry> stale;
        for (const auto& name : TRY(source.names())) {
            const auto relative = join_relative(prefix, name);
            const auto child = TRY(look_at(source, name));
            if (child.kind == Child::Kind::Other || child.kind == Child::Kind::Gone) continue;
            if (child.kind == Child::Kind::File && name.starts_with(restore_staging_prefix)) {
                // What a restore or a removal left when cut off: the blob it came from is still in the volume.
                TRY(source.remove_file(name));
                continue;
            }
            if (child.kind == Child::Kind::Folder && (child.mount_id != mount_ || excluded_by(name, options_.rules))) {
                continue;
            }
            if (!is_utf8(name)) return name_not_utf8(relative);
            const auto kind = child.kind == Child::Kind::File ? DirEntryKind::File : DirEntryKind::Dir;
            const auto* existing = index.find(name);
            // A folder keeps its cipher folder. A file gets a blob of a fresh id, written straight to its name, which
            // no index names until this one is saved: a blob that a saved index names is never overwritten.
            const bool same_folder = existing != nullptr && existing->k == kind && kind == DirEntryKind::Dir;
            const auto id = same_folder ? existing->i : new_blob_id();
            if (existing != nullptr && existing->k == DirEntryKind::File && kind == DirEntryKind::File) {
                replaced_.push_back(cipher / existing->i);
            } else if (existing != nullptr && !same_folder) {
                stale.push_back(*existing);
            }
            DirEntry entry{name,
                           id,
                           kind,
                           0,
                           seconds_or_zero(child.status.st_mtim),
                           child.born,
                           static_cast<uint32_t>(child.status.st_mode & 07777)};
            if (kind == DirEntryKind::Dir) {
                TRY(walk(TRY(source.open_folder(name)), cipher / id, relative));
                tree.folders.insert(relative);
            } else {
                entry.s = TRY(encrypt_file(source, name, cipher, id, relative));
            }
            index.upsert(std::move(entry));
            seen.insert(name);
        }
        if (options_.prune) {
            std::erase_if(index.e, [&](const DirEntry& entry) {
                if (seen.contains(entry.n)) return false;
                stale.push_back(entry);
                return true;
            });
        }
        TRY(save_dir_index(key_, cipher, index));
        // Only once the index that no longer names them is durable.
        if (options_.prune) {
            for (const auto& entry : stale) drop_stale(cipher, entry);
        }
        return {};
    }

    /// The older blobs of files that were encrypted again, once the new ones are durable.
    void drop_replaced() const {
        for (const auto& path : replaced_) {
            if (is_plain_component(path.filename().native())) unlink_deep(path);
        }
    }

    EncryptedTree tree;

private:
    Result<uint64_t> encrypt_file(const FolderHandle& source, const std::string& name, const fs::path& cipher,
                                  const std::string& id, const std::string& relative) {
        if (options_.progress != nullptr && *options_.progress) {
            (*options_.progress)({relative, tree.files.size(), options_.total, VolumePhase::Encrypting});
        }
        const auto file = TRY(source.open_file(name, O_RDONLY));
        struct stat before {};
        if (fstat(file.get(), &before) != 0) return os_error(errno);
        if (before.st_nlink > 1) logger.info("硬链接文件按副本加密，其他链接不受影响: {}", relative);

        auto& stats = dir_index_stats();
        const auto blob = cipher / id;
        {
            const auto out = TRY(open_file_deep(blob, O_WRONLY | O_CREAT | O_EXCL));
            const auto start = Clock::now();
            encrypted_files::FileSource reader(file);
            encrypted_files::FileSink writer(out);
            const auto written =
                TRY(encrypted_files::write_cipher_file(key_, encrypted_files::plain_payload, reader, writer));
            stats.blob_encrypt_ns += nanoseconds_since(start);
            struct stat after {};
            if (fstat(file.get(), &after) != 0) return os_error(errno);
            if (!(FileIdentity::of(before) == FileIdentity::of(after)) ||
                written != static_cast<uint64_t>(before.st_size)) {
                unlink_deep(blob);
                return folder_lock_error("文件在加密期间被改动，已原样保留，请稍后重试: {}", relative);
            }
        }
#ifdef TAVIK_PLANT_DELETE_BEFORE_FLUSH
        // A fault that only the kill test builds: the plaintext goes before the index that names its blob is saved
        // and flushed. The test must find the file lost.
        (void)source.remove_file(name);
#endif
        tree.files[relative] = FileIdentity::of(before);
        tree.bytes += static_cast<uint64_t>(before.st_size);
        return static_cast<uint64_t>(before.st_size);
    }

    /// The cipher of a file that was deleted or replaced since the unlock.
    void drop_stale(const fs::path& cipher, const DirEntry& entry) {
        if (!is_plain_component(entry.i)) return;
        const auto path = cipher / entry.i;
        forget_cached_indexes_below(path);
        (void)remove_tree_deep(path);
    }

    const Secret& key_;
    const EncryptOptions& options_;
    uint64_t mount_;
    std::vector<fs::path> replaced_;
};

class PlaintextRemover {
public:
    PlaintextRemover(const EncryptedTree& tree, const std::vector<ExcludeRule>& rules, uint64_t mount)
        : tree_(tree), rules_(rules), mount_(mount) {}

    Status walk(const FolderHandle& folder, const std::string& prefix) {
        for (const auto& name : TRY(folder.names())) {
            const auto relative = join_relative(prefix, name);
            const auto child = TRY(look_at(folder, name));
            if (child.kind == Child::Kind::Folder) {
                if (child.mount_id != mount_ || excluded_by(name, rules_)) continue;
                if (!tree_.folders.contains(relative)) {
                    kept.push_back(relative);
                    continue;
                }
                TRY(walk(TRY(folder.open_folder(name)), relative));
                // It stays when something in it was kept.
                (void)folder.remove_folder(name);
            } else if (child.kind == Child::Kind::File) {
                const auto encrypted = tree_.files.find(relative);
                if (encrypted == tree_.files.end() || !(encrypted->second == FileIdentity::of(child.status))) {
                    kept.push_back(relative);
                    continue;
                }
                const auto removal = TRY(remove_unless_held(folder, name, encrypted->second));
                if (removal == Removal::Held) held.push_back(relative);
                if (removal == Removal::Changed) kept.push_back(relative);
            }
        }
        return {};
    }

    std::vector<std::string> kept;
    std::vector<std::string> held;

private:
    const EncryptedTree& tree_;
    const std::vector<ExcludeRule>& rules_;
    uint64_t mount_;
};

}  // namespace

LockPreview refused_preview(std::string reason) {
    return {0, 0, {}, false, std::move(reason)};
}

Result<LockPreview> scan_folder(const fs::path& path, const std::vector<ExcludeRule>& rules) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return refused_preview("目录不存在");
    if (!S_ISDIR(status.st_mode)) return refused_preview("目标不是文件夹");
    const auto root = TRY(FolderHandle::open(path));
    ScanCounters counters;
    LockPreview preview;
    if (auto refusal = TRY(scan_tree(root, "", TRY(root.mount_id()), &rules, counters, preview.excluded))) {
        return refused_preview(std::move(*refusal));
    }
    preview.file_count = counters.files;
    preview.size_bytes = counters.bytes;
    preview.eligible = true;
    return preview;
}

namespace {

constexpr size_t obstacles_shown = 5;

std::string first_names(const std::vector<std::string>& names) {
    const auto shown = std::min(names_shown, names.size());
    return fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<ptrdiff_t>(shown), "、"));
}

Status find_obstacles(const FolderHandle& folder, const std::string& prefix, uint64_t mount,
                      const std::vector<ExcludeRule>& rules, uint64_t largest_file, std::vector<std::string>& found) {
    for (const auto& name : TRY(folder.names())) {
        if (found.size() >= obstacles_shown) return {};
        const auto relative = join_relative(prefix, name);
        const auto child = TRY(look_at(folder, name));
        if (child.kind == Child::Kind::File) {
            if (static_cast<uint64_t>(child.status.st_size) > largest_file) {
                found.push_back(fmt::format("{}（{} 字节，超过 256 MiB）", relative, child.status.st_size));
            }
        } else if (child.kind == Child::Kind::Other) {
            found.push_back(fmt::format("{}（{}）", relative, S_ISLNK(child.status.st_mode) ? "符号链接" : "特殊文件"));
        } else if (child.kind == Child::Kind::Folder) {
            if (child.mount_id != mount) {
                found.push_back(fmt::format("{}（另一个挂载点）", relative));
            } else if (excluded_by(name, rules)) {
                found.push_back(fmt::format("{}（被排除的文件夹）", relative));
            } else {
                TRY(find_obstacles(TRY(folder.open_folder(name)), relative, mount, rules, largest_file, found));
            }
        }
    }
    return {};
}

}  // namespace

Result<std::vector<std::string>> mount_mode_obstacles(const fs::path& path, const std::vector<ExcludeRule>& rules,
                                                      uint64_t largest_file) {
    const auto root = TRY(FolderHandle::open(path));
    std::vector<std::string> found;
    TRY(find_obstacles(root, "", TRY(root.mount_id()), rules, largest_file, found));
    return found;
}

Result<EncryptedTree> encrypt_tree(const Secret& key, const fs::path& source, const fs::path& cipher_root,
                                   const EncryptOptions& options) {
    const auto root = TRY(FolderHandle::open(source));
    Encryptor encryptor(key, options, TRY(root.mount_id()));
    TRY(encryptor.walk(root, cipher_root, ""));
    // One flush of the whole file system makes every blob durable, where one for each blob would cost a disk
    // round trip per file; nothing of the plaintext is deleted before it.
    const auto start = Clock::now();
    TRY(sync_file_system(cipher_root));
    dir_index_stats().blob_fsync_ns += nanoseconds_since(start);
    encryptor.drop_replaced();
    return std::move(encryptor.tree);
}

Status remove_plaintext(const fs::path& source, const EncryptedTree& tree, const std::vector<ExcludeRule>& rules) {
    const auto root = TRY(FolderHandle::open(source));
    PlaintextRemover remover(tree, rules, TRY(root.mount_id()));
    TRY(remover.walk(root, ""));
    std::vector<std::string> reasons;
    if (!remover.kept.empty()) {
        reasons.push_back(fmt::format("{} 个文件或文件夹在加密期间新增或被改动，已原样保留（{}）", remover.kept.size(),
                                      first_names(remover.kept)));
    }
    if (!remover.held.empty()) {
        reasons.push_back(fmt::format("{} 个文件正被其他程序打开，已原样保留，以免丢失它们之后写入的内容（{}）",
                                      remover.held.size(), first_names(remover.held)));
    }
    if (reasons.empty()) return {};
    return folder_lock_error("{}。请稍后重试加锁。", fmt::join(reasons, "；"));
}

Status for_each_lockable_file(const fs::path& folder, const std::vector<ExcludeRule>& rules,
                              const std::function<bool(const std::string& relative, const struct stat&)>& visit) {
    const auto root = TRY(FolderHandle::open(folder));
    TRY(visit_files(root, "", TRY(root.mount_id()), rules, visit));
    return {};
}

Result<bool> holds_plaintext(const fs::path& folder, const std::vector<ExcludeRule>& rules) {
    const auto root = TRY(FolderHandle::open(folder));
    for (const auto& name : TRY(root.names())) {
        const auto child = TRY(look_at(root, name));
        if (child.kind == Child::Kind::Gone) continue;
        if (child.kind != Child::Kind::Folder || !excluded_by(name, rules)) return true;
    }
    return false;
}

}  // namespace tavik::folder_lock
