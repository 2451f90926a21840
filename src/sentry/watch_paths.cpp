/*
 * Brings watched paths to one spelling, names them for display and refuses overlaps, all on the
 * text of the path without touching the disk.
 */
#include "sentry/watch_paths.h"

#include "base/files.h"
#include "base/text.h"

namespace tavik::sentry {

std::string normalize_watch_path(std::string_view path) {
    // " /a/./b/../c/ " becomes "/a/c"; the size test keeps the root "/" from turning empty.
    auto normal = fs::path(trim(path)).lexically_normal().native();
    if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

std::string derive_dir_label(std::string_view path) {
    // With its slash left on, "/data/logs/" would have an empty filename; stripped, it gives
    // "logs".
    const auto name = fs::path(strip_end(path, "/")).filename();
    return to_utf8_lossy(name.empty() ? path : name.native());
}

Status check_watch_overlap(std::span<const WatchedDir> watched, std::string_view candidate) {
    for (const auto& dir : watched) {
        // Equality is tested first so that the same folder gets its own message. With /a/b
        // watched, /a/b/c is refused by the second test and /a by the third.
        if (dir.path == candidate) return invalid_input("这个目录已在监视中（{}）", dir.label);
        if (is_within(candidate, dir.path)) {
            return invalid_input("它已被「{}」覆盖。重复监视会把同一批文件算两遍，两条趋势线会同涨同落。", dir.label);
        }
        if (is_within(dir.path, candidate)) {
            return invalid_input("它包含了已在监视的「{}」。重复监视会把同一批文件算两遍，请先移除其中一个。",
                                 dir.label);
        }
    }
    return {};
}

}  // namespace tavik::sentry
