#include "folder_lock/policy/bait_files.h"

namespace tavik::folder_lock {
namespace {

std::string_view relative(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

}  // namespace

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

}  // namespace tavik::folder_lock
