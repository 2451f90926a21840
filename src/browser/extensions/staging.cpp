/*
 * Manages the temporary folders in which packages wait between inspection and install. Each folder
 * is named after its token. While work goes on the token is in tokens_in_use_; a package that
 * waits for a decision is in staged_. staging_mutex_ guards both.
 */
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "browser/extensions/extensions.h"
#include "browser/extensions/package_paths.h"

namespace tavik::browser::extensions {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_ext"};

void remove_tree(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

void Extensions::purge_staging() {
    const auto now = needs_.clock.uptime();
    std::vector<fs::path> doomed;
    {
        std::lock_guard lock(staging_mutex_);
        for (auto entry = staged_.begin(); entry != staged_.end();) {
            if (now - std::chrono::duration_cast<Duration>(entry->second.read_at) >= staging_lifetime) {
                doomed.push_back(entry->second.work_folder);
                entry = staged_.erase(entry);
            } else {
                ++entry;
            }
        }
        // Folders of earlier runs go too, but never one that a running inspection or install still reads.
        if (staged_.empty()) {
            // The sweep spares only tokens in use, so it must not run while a waiting package is
            // in staged_.
            if (auto entries = list_folder(staging_root())) {
                for (const auto& entry : *entries) {
                    if (!tokens_in_use_.contains(entry.filename().string())) doomed.push_back(entry);
                }
            }
        }
    }
    // Deleted after the lock is released. A folder may be listed twice; removing a missing one is
    // no error.
    for (const auto& folder : doomed) remove_tree(folder);
}

Result<std::pair<std::string, fs::path>> Extensions::begin_staging() {
    auto token = uuid_hex();
    const auto folder = staging_root() / token;
    {
        std::lock_guard lock(staging_mutex_);
        // Registered before the folder exists, or a purge could sweep it away. On success the
        // caller holds the token and must release it.
        tokens_in_use_.insert(token);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        release_token(token);
        return os_error(error);
    }
    if (auto created = create_private_folders(folder); !created) {
        release_token(token);
        return tl::make_unexpected(created.error());
    }
    return std::pair{std::move(token), folder};
}

void Extensions::release_token(const std::string& token) {
    std::lock_guard lock(staging_mutex_);
    tokens_in_use_.erase(token);
}

void Extensions::discard_work_folder(const std::string& token) {
    // The token is held until the folder is gone.
    remove_tree(staging_root() / token);
    release_token(token);
}

std::optional<ExtensionPackage> Extensions::take_staged(const std::string& token) {
    std::lock_guard lock(staging_mutex_);
    // Leaves staged_ and becomes in use under one lock, so a purge sees no gap between. A second
    // caller gets nothing.
    auto found = staged_.extract(token);
    if (!found) return std::nullopt;
    tokens_in_use_.insert(token);
    return std::move(found.mapped());
}

void Extensions::cancel(const std::string& token) {
    if (!take_staged(token)) return;
    discard_work_folder(token);
    logger.debug("[ext] 取消了检查 {}", token);
}

}  // namespace tavik::browser::extensions
