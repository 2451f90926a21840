#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"

namespace tavik::folder_lock {

/// The bait files placed in each mounted folder's view, by their path inside it. A read of one is a program
/// searching for secrets. Paths compare exactly, with or without a leading '/'.
class BaitFiles {
public:
    void set(const std::string& folder_id, std::set<std::string> paths);
    void clear(const std::string& folder_id);
    bool holds(const std::string& folder_id, std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>, std::less<>> paths_;
};

/// Writes the bait files into a mounted folder's view, each only where no file of that name is, and gives the paths
/// of all of them, inside the folder. A write that fails, the policy's refusal included, is logged and passed over.
std::set<std::string> lay_bait_files(const fs::path& mount_point);

}  // namespace tavik::folder_lock
