/*
 * Summarizes deleting, uploading and downloading objects in R2 storage. The entries share the
 * bucket line, and the helpers for objects and local paths accept several argument keys because
 * the tools name them differently. Deletion is high risk, uploads are medium and downloads are
 * low.
 */
#include "base/text.h"
#include "gate/summary/summaries.h"

namespace tavik::gate {
namespace {

// A missing bucket is shown as the default one instead of "?".
std::string bucket_target(const SummarizedCall& call) {
    return "R2 · " + call.text("bucket", "默认 bucket");
}

SummaryFact object_fact(const SummarizedCall& call) {
    return {"对象", call.first_of({"object_key", "key"})};
}

// Each caller passes the keys that its own tool uses. If none is present the path shows as "?".
std::string local_path(const SummarizedCall& call, std::initializer_list<std::string_view> keys) {
    return ellipsize(call.first_of(keys), 80);
}

}  // namespace

namespace summaries {

ActionSummary object_delete(const SummarizedCall& call) {
    return {.verb = "删除对象",
            .risk = Risk::High,
            .consequence = "永久删除对象存储中的对象，不可逆",
            .target = bucket_target(call),
            .facts = {{"对象", call.text("object_key")}}};
}

ActionSummary object_upload(const SummarizedCall& call) {
    return {
        .verb = "上传对象",
        .risk = Risk::Medium,
        .target = bucket_target(call),
        .facts = {object_fact(call), {"本地文件", local_path(call, {"file_local_path", "file_path", "local_path"})}}};
}

ActionSummary object_upload_batch(const SummarizedCall& call) {
    ActionSummary summary{.verb = "批量上传对象", .risk = Risk::Medium, .target = bucket_target(call)};
    // A batch comes either as a list of files or as a directory with a prefix. An empty or missing
    // list falls through to the directory form, so the prompt does not announce zero files.
    if (const auto& files = call.list("files"); !files.empty()) {
        summary.facts = {{"文件数", std::to_string(files.size())}};
    } else {
        summary.facts = {{"本地目录", local_path(call, {"local_dir", "dir"})},
                         {"key 前缀", call.first_of({"prefix", "key_prefix"})}};
    }
    return summary;
}

ActionSummary object_download(const SummarizedCall& call) {
    return {.verb = "下载对象",
            .risk = Risk::Low,
            .target = bucket_target(call),
            .facts = {object_fact(call), {"落盘到", local_path(call, {"dest_path", "file_local_path", "local_path"})}}};
}

}  // namespace summaries

}  // namespace tavik::gate
