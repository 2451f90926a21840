/*
 * Creates decoy files at the top of a mounted folder and remembers, for each folder id, which
 * paths count as bait. The names that lay_bait_files returns are in the form that BaitFiles::set
 * stores, and lookups bring their path to the same form. The map has its own mutex, which is not
 * held while files are written.
 */
#include "folder_lock/policy/bait_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "base/log.h"

namespace tavik::folder_lock {
namespace {

constexpr Logger logger{"tavik_lib::services::folder_lock::backend::mount"};

// Names that a program looking for secrets opens first, and that no normal work touches.
constexpr std::array<std::string_view, 4> bait_names = {".env.production.local", "id_rsa_backup", "aws_credentials.bak",
                                                        "database_password.txt"};
constexpr std::string_view bait_text =
    "# Tavik canary —— 这是一个诱饵文件，不是你的配置。\n"
    "# 正常工作流不会读取它；一旦被读取，Tavik 会提醒你。\n"
    "# 可以安全删除（在「访问策略」里关掉诱饵即可不再生成）。\n";

// Drops every leading slash, so "//id_rsa_backup" and "id_rsa_backup" give one key. The result is
// a view into the argument.
std::string_view relative(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

}  // namespace

// Replaces the folder's earlier set instead of adding to it.
void BaitFiles::set(const std::string& folder_id, std::set<std::string> paths) {
    std::set<std::string> normalized;
    for (const auto& path : paths) normalized.emplace(relative(path));
    const std::lock_guard lock(mutex_);
    paths_[folder_id] = std::move(normalized);
}

void BaitFiles::clear(const std::string& folder_id) {
    const std::lock_guard lock(mutex_);
    paths_.erase(folder_id);
}

bool BaitFiles::holds(const std::string& folder_id, std::string_view path) const {
    const std::lock_guard lock(mutex_);
    const auto found = paths_.find(folder_id);
    return found != paths_.end() && found->second.contains(std::string(relative(path)));
}

std::set<std::string> lay_bait_files(const fs::path& mount_point) {
    std::set<std::string> paths;
    for (const auto name : bait_names) {
        const auto path = mount_point / std::string(name);
        // Listed before the open, so a name counts as bait even when its file was there already or
        // could not be made.
        paths.insert(std::string(name));
        // O_EXCL makes the check and the creation one step: an existing file, or a symbolic link
        // of that name, gives EEXIST and is left as it is.
        const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno != EEXIST) logger.warn("创建诱饵文件失败 {}: {}", path.string(), std::strerror(errno));
            continue;
        }
        if (const auto written = write_all(file, bait_text); !written) {
            logger.warn("写诱饵文件失败 {}: {}", path.string(), written.error().text);
        }
    }
    return paths;
}

}  // namespace tavik::folder_lock
