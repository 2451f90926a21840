#include "folder_lock/decoys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "encrypted_files/container.h"
#include "folder_lock/volume/dir_index.h"
#include "folder_lock/volume/lock_walk.h"
#include "folder_lock/volume/volume.h"
#include "folder_lock/volume/volume_files.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::service"};
constexpr size_t longest_manifest = 64 << 20;

DecoyIdentity identity_of(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_size),
            status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec};
}

class Planter {
public:
    Planter(const Secret& key) : key_(key) {}

    Status walk(const fs::path& cipher, const FolderHandle& folder, const std::string& prefix) {
        const auto index = TRY(load_dir_index(key_, cipher));
        for (const auto& entry : index->e) {
            if (!is_plain_component(entry.n) || !is_plain_component(entry.i)) continue;
            const auto relative = join_relative(prefix, entry.n);
            const auto found = TRY(folder.stat_entry(entry.n));
            if (entry.k == DirEntryKind::Dir) {
                if (!found) {
                    TRY(folder.make_folder(entry.n, 0700));
                    manifest.d.push_back(relative);
                } else if (!S_ISDIR(found->st_mode)) {
                    continue;
                }
                TRY(walk(cipher / entry.i, TRY(folder.open_folder(entry.n)), relative));
                continue;
            }
            if (found) continue;
            const auto file = TRY(folder.open_file(entry.n, O_WRONLY | O_CREAT | O_EXCL));
            TRY(write_all(file, random_bytes(512 + random_index(7680))));
            struct stat written {};
            if (fstat(file.get(), &written) != 0) return os_error(errno);
            manifest.f.push_back(relative);
            manifest.x.push_back(identity_of(written));
        }
        return {};
    }

    DecoyManifest manifest;

private:
    const Secret& key_;
};

/// The folder that holds a relative path, reached without following links; nothing when a part is missing.
Result<std::optional<std::pair<FolderHandle, std::string>>> parent_of(const fs::path& root, std::string_view relative) {
    auto parts = split(relative, "/");
    auto folder = TRY(FolderHandle::open(root));
    for (size_t at = 0; at + 1 < parts.size(); ++at) {
        auto inner = folder.open_folder(parts[at]);
        if (!inner) return std::nullopt;
        folder = std::move(*inner);
    }
    if (!is_plain_component(parts.back())) return std::nullopt;
    return std::make_pair(std::move(folder), std::string(parts.back()));
}

}  // namespace

Result<size_t> plant_decoys(const Secret& key, const fs::path& cipher_root, const fs::path& folder) {
    Planter planter(key);
    TRY(planter.walk(cipher_root, TRY(FolderHandle::open(folder)), ""));
    std::string sealed;
    TRY(encrypted_files::write_cipher_bytes(key, encrypted_files::plain_payload, dump_record(planter.manifest),
                                            sealed));
    TRY(write_file_atomically(cipher_root / decoy_manifest_name, sealed));
    return planter.manifest.f.size();
}

Result<std::optional<DecoyManifest>> read_decoy_manifest(const Secret& key, const fs::path& cipher_root) {
    auto file = open_entry(cipher_root, decoy_manifest_name, O_RDONLY);
    if (!file && file.error().kind == ErrorKind::NotFound) return std::nullopt;
    if (!file) return fail(file.error());
    const auto plaintext = TRY(encrypted_files::read_cipher_bytes(key, TRY(read_up_to(*file, longest_manifest))));
    auto manifest = TRY(parse_record<DecoyManifest>(plaintext.expose()));
    if (manifest.v != 1) return folder_lock_error("伪装清单版本不支持: {}", manifest.v);
    return manifest;
}

Status clear_decoys(const Secret& key, const LockedFolder& folder) {
    const fs::path cipher_root = folder.cipher_root;
    const fs::path mount_point = folder.mount_point;
    const auto manifest = TRY(read_decoy_manifest(key, cipher_root));
    if (!manifest) return {};

    std::map<std::string, DecoyIdentity> decoys;
    if (manifest->x.size() == manifest->f.size()) {
        for (size_t at = 0; at < manifest->f.size(); ++at) decoys[manifest->f[at]] = manifest->x[at];
    }
    bool foreign = false;
    if (const auto root = FolderHandle::open(mount_point)) {
        TRY(for_each_lockable_file(mount_point, folder.exclude_rules,
                                   [&](const std::string& relative, const struct stat& found) {
                                       const auto decoy = decoys.find(relative);
                                       foreign = decoy == decoys.end() || !(decoy->second == identity_of(found));
                                       return !foreign;
                                   }));
    } else if (root.error().kind != ErrorKind::NotFound) {
        return fail(root.error());
    }

    size_t removed = 0;
    for (const auto& [relative, identity] : decoys) {
        const auto place = TRY(parent_of(mount_point, relative));
        if (!place) continue;
        const auto found = TRY(place->first.stat_entry(place->second));
        if (!found || !S_ISREG(found->st_mode) || !(identity_of(*found) == identity)) continue;
        if (place->first.remove_file(place->second)) ++removed;
    }
    for (auto made = manifest->d.rbegin(); made != manifest->d.rend(); ++made) {
        if (const auto place = TRY(parent_of(mount_point, *made))) (void)place->first.remove_folder(place->second);
    }
    if (!foreign)
        (void)FolderHandle::open(cipher_root).and_then([](const FolderHandle& root) {
            return root.remove_file(decoy_manifest_name);
        });
    logger.info("已清理 {} 个伪装文件 [{}]", removed, folder.display_name);
    if (!foreign) return {};
    return folder_lock_error("{} 中存在锁定期间新增的文件，已保留但会阻碍解锁。请先把它们移到别处，再重试解锁。",
                             folder.mount_point);
}

}  // namespace tavik::folder_lock
