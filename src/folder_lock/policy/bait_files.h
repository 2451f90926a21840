#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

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

}  // namespace tavik::folder_lock
