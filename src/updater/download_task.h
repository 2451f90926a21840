#pragma once

#include "base/masking.h"
#include "base/record.h"
#include "updater/updater.h"

namespace tavik::updater {

/// A download task's view of the updater's state. Its changes are dropped once a newer task has started, so a task
/// that was replaced can't overwrite its successor's state.
class TaskState {
public:
    TaskState(Updater& updater, uint64_t generation) : updater_(updater), generation_(generation) {}

    /// False, and nothing changes, when the task is no longer current.
    bool edit(const std::function<void(Snapshot&)>& change, const std::optional<fs::path>& package = std::nullopt);

private:
    Updater& updater_;
    const uint64_t generation_;
};

/// What the manifest's signature was made for, kept beside a verified package so that a later run can take it over.
struct PackageMeta {
    std::string version;
    std::string signature;
    std::string file;
};
TAVIK_RECORD(PackageMeta, version, signature, file)

inline constexpr std::string_view package_meta_file = "meta.json";
inline constexpr std::string_view missing_key_text = "配置里缺少更新签名公钥（plugins.updater.pubkey）";

/// The package's signature against the configured key, whose absence fails the check.
Status check_package(const UpdaterOptions& options, const fs::path& package, std::string_view signature);

/// "HTTP 404 Not Found：<the first line of the body that is not markup>", or without the snippet. The line is quoted
/// with the secrets of the link that was asked.
std::string http_error_text(int status, std::string_view body, const Quoter& quoter);

/// What happened to a request that got no whole answer and what to do, in words a person reads, then the raw text.
std::string unanswered_text(const net::HttpError& error);

/// "12.5 MB"
std::string size_text(uint64_t bytes);

}  // namespace tavik::updater
