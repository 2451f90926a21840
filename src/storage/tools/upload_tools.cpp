/*
 * Uploads local files to a bucket, one at a time or as a batch. Both tools send through
 * upload_for_agent, which applies the local path guard and then leaves the sensitive-file checks
 * and the transfer to s3_upload_file. A batch first turns its arguments into a job list, from an
 * explicit list or from one folder, then opens the bucket, runs the jobs on a small worker pool
 * and reports a line per file. One failed file doesn't stop the others, and the batch as a whole
 * fails when nothing was sent.
 */
#include <algorithm>

#include "base/glob.h"
#include "base/text.h"
#include "storage/tools/families.h"
#include "storage/upload.h"

namespace tavik::storage {
namespace {

using gate::ExecContext;
using gate::property;
using gate::ToolOutput;

// Applies to an explicit list and to a folder alike: 200 files pass, 201 are refused before
// anything is sent.
constexpr size_t file_limit = 200;
constexpr uint64_t default_concurrency = 4;
constexpr uint64_t max_concurrency = 8;

struct UploadArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string object_key;
    std::string file_local_path;
};
TAVIK_RECORD(UploadArgs, credential_name, bucket, (object_key, alias("key")),
             (file_local_path, alias("file_path", "local_path")))

/// What an agent uploads, it can read back through a presigned link.
Result<UploadOutcome> upload_for_agent(const StorageTools& tools, const Bucket& bucket, std::string_view key,
                                       const std::string& path) {
    // A relative path skips the guard because s3_upload_file refuses it anyway, with its own
    // message about absolute paths.
    if (!is_absolute_path(path)) return s3_upload_file(bucket, key, path);
    // The path the guard returns is uploaded, not the text it was given.
    return s3_upload_file(bucket, key, TRY(tools.paths.guard(path, path)).native());
}

Result<ToolOutput> upload_one(const StorageTools& tools, ExecContext& call, const UploadArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    const auto sent = TRY(upload_for_agent(tools, bucket, args.object_key, args.file_local_path));
    // sent.key is the key after s3_upload_file has checked and normalized it, so it can differ
    // from args.object_key.
    return ToolOutput{
        fmt::format("✓ 上传完成（{}）\n  本地: {}\n  → bucket: {}\n  → key: {}\n  大小: {:.2f} MB", sent.mode,
                    args.file_local_path, bucket.name, sent.key, megabytes(sent.size)),
        {args.credential_name},
        fmt::format("PUT {} (SigV4, {}) <- {}", readable_address(bucket, sent.key), sent.mode, args.file_local_path)};
}

gate::Builtin r2_object_upload(const StorageTools& tools) {
    return {
        .name = "r2_object_upload",
        .description =
            "上传本地文件到 S3 兼容对象存储（Cloudflare R2 等）。file_local_path 必须是本地绝对路径，object_key 是对象在 bucket 中的路径。大文件（>64MB）自动走分片上传（multipart），无大小上限。为防密钥外泄，拒绝上传 .pem/.key/id_rsa/.env 等敏感文件。改动型 + 数据外发到公网；执行时桌面端右下角通知提示，不拦截、不阻塞调用。",
        .input_schema = bucket_schema({{"object_key", property("string", "对象 key，如 releases/v1.0.0/app.exe")},
                                       {"file_local_path", property("string", "本地文件绝对路径")}},
                                      {"object_key", "file_local_path"}),
        .requires_confirm = true,
        .summary = gate::summaries::object_upload,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, upload_one)};
}

// The field order matters: jobs_in_folder fills this by position, path first and key second. Both
// are strings, so swapping them would still compile.
struct BatchUploadItem {
    std::string file_local_path;
    std::string object_key;
};
TAVIK_RECORD(BatchUploadItem, (file_local_path, alias("file_path", "local_path")), (object_key, alias("key")))

using Jobs = std::vector<BatchUploadItem>;
using Patterns = std::vector<std::string>;

// files and local_dir exclude each other, which plan_jobs enforces. prefix, include and exclude
// are read just in folder mode and have no effect on an explicit list.
struct UploadBatchArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::optional<Jobs> files;
    std::optional<std::string> local_dir;
    std::optional<std::string> prefix;
    std::optional<Patterns> include;
    std::optional<Patterns> exclude;
    std::optional<uint64_t> concurrency;
};
TAVIK_RECORD(UploadBatchArgs, credential_name, bucket, files, (local_dir, alias("dir")), (prefix, alias("key_prefix")),
             include, exclude, concurrency)

Result<Jobs> jobs_in_folder(const std::string& folder, const UploadBatchArgs& args) {
    const auto prefix = non_blank(args.prefix);
    if (!prefix) return invalid_input("local_dir 模式必须传 prefix（对象 key 前缀，如 tavik/releases/v2.3.0）");
    if (!is_absolute_path(folder)) return invalid_input("local_dir 必须是绝对路径，收到: {}", folder);
    auto entries = TRY_OR(FolderReader::open(folder), invalid_input("读取目录失败 {}: {}", folder, error.text));

    // Avoids doubled slashes in keys: "/rel/v1/" becomes "rel/v1", and app.zip gets the key
    // "rel/v1/app.zip". A prefix of "/" isn't blank but strips to nothing, so the key is then the
    // bare file name.
    const auto key_prefix = strip(*prefix, "/");
    const auto include = args.include.value_or(Patterns());
    const auto exclude = args.exclude.value_or(Patterns());
    Jobs jobs;
    for (;;) {
        const auto entry = TRY_OR(entries.next(), executor_failed("遍历目录失败: {}", error.text));
        if (!entry) break;
        const auto& path = *entry;
        std::error_code unknown;
        // symlink_status doesn't follow links, so symbolic links are skipped along with
        // subfolders. An entry whose status can't be read doesn't count as a regular file either
        // and is passed over without an error.
        if (!fs::is_regular_file(fs::symlink_status(path, unknown))) continue;
        // Patterns and keys use this UTF-8 form, while the job keeps the native path, so that a
        // file with an undecodable name can still be opened.
        const auto name = to_utf8_lossy(path.filename().native());
        // Partial downloads stay out even when include names them: app.zip.part is skipped
        // whatever the patterns say.
        const bool unfinished = name.ends_with(".part") || name.ends_with(".part.meta");
        if (unfinished || !matches_include_exclude(name, include, exclude)) continue;
        jobs.push_back({path.native(), key_prefix.empty() ? name : fmt::format("{}/{}", key_prefix, name)});
    }
    // An empty selection is an error, so a mistyped pattern doesn't look like a successful upload.
    if (jobs.empty()) return invalid_input("目录 {} 下没有符合条件的文件", folder);
    // Folder entries come in no set order; sorting by key makes the job order repeatable.
    std::ranges::sort(jobs, {}, &BatchUploadItem::object_key);
    return jobs;
}

Result<Jobs> plan_jobs(const UploadBatchArgs& args) {
    const auto folder = non_blank(args.local_dir);
    // An empty list counts as not given: files=[] with local_dir uploads the folder, and files=[]
    // alone is refused.
    const bool listed = args.files && !args.files->empty();
    if (!folder && !listed) return invalid_input("files（文件清单）与 local_dir（目录）至少传一个");
    if (folder && listed) return invalid_input("files 与 local_dir 只能二选一");
    // Past the two checks exactly one source is present, so folder is certain to hold a value when
    // it is dereferenced here.
    auto jobs = TRY(listed ? Result<Jobs>(*args.files) : jobs_in_folder(*folder, args));
    if (jobs.size() > file_limit) {
        return invalid_input("一次最多上传 {} 个文件，本次 {} 个 —— 用 include 缩小范围或分批", file_limit,
                             jobs.size());
    }
    return jobs;
}

// The outcome starts as cancelled, so a job that never gets to run is reported that way without
// further work.
struct JobResult {
    BatchUploadItem job;
    Result<UploadOutcome> outcome = cancelled();
};

/// In the order of the keys, whatever order they finished in.
std::vector<JobResult> run_jobs(const StorageTools& tools, const Bucket& bucket, const Jobs& jobs, size_t concurrency) {
    std::vector<JobResult> results;
    // All results are in place before the first task starts. The tasks hold references into this
    // vector, and growing it later would leave them dangling.
    for (const auto& job : jobs) results.push_back({job});
    TaskPool workers("tavik-upload", concurrency);
    for (auto& result : results) {
        workers.spawn([&](std::stop_token) {
            // Lets queued jobs fall through quickly after a stop; they keep the cancelled outcome
            // they started with.
            if (bucket.stop.stop_requested()) return;
            result.outcome = upload_for_agent(tools, bucket, result.job.object_key, result.job.file_local_path);
        });
    }
    // Has to come before the sort, which moves the elements the workers write to. Each task writes
    // its own element, so no lock is needed.
    workers.wait_idle();
    // The sort is stable, so jobs with the same key stay in the order they were listed.
    std::ranges::stable_sort(results, {}, [](const JobResult& result) { return result.job.object_key; });
    return results;
}

// Shows the normalized key on success and the requested key on failure, where there is no outcome
// to take it from. The path is converted because a native path need not be valid UTF-8.
std::string report_line(const ExecContext& call, const JobResult& result) {
    const auto& [job, outcome] = result;
    if (outcome) return fmt::format("\n  ✓ {}（{}，{:.2f} MB）", outcome->key, outcome->mode, megabytes(outcome->size));
    return fmt::format("\n  ✗ {} ← {}：{}", job.object_key, to_utf8_lossy(job.file_local_path),
                       call.quote(outcome.error().message(), 200));
}

Result<ToolOutput> upload_batch(const StorageTools& tools, ExecContext& call, const UploadBatchArgs& args) {
    // Planning comes first, so unusable arguments are refused before the credential is resolved.
    // It also guarantees at least one job.
    const auto jobs = TRY(plan_jobs(args));
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // No value gives 4, 0 is raised to 1 and 20 is lowered to 8.
    const auto concurrency = std::clamp<uint64_t>(args.concurrency.value_or(default_concurrency), 1, max_concurrency);
    const auto started = tools.transport.clock.uptime();

    size_t sent = 0;
    uint64_t bytes = 0;
    std::string lines;
    // run_jobs returns after all workers are done, so this loop just adds up finished results.
    for (const auto& result : run_jobs(tools, bucket, jobs, concurrency)) {
        lines += report_line(call, result);
        if (!result.outcome) continue;
        ++sent;
        bytes += result.outcome->size;
    }
    const size_t failed = jobs.size() - sent;
    if (failed > 0) lines += "\n→ 只需对失败的文件重传（用 files 清单只列这几个），已成功的不用再传";
    // The elapsed time is a whole number of seconds with the fraction dropped: 2.9 seconds shows
    // as 2.
    const auto report =
        fmt::format("{} 批量上传 → bucket {}：成功 {} 个 / 失败 {} 个，共 {:.2f} MB，耗时 {} 秒（并发 {}）{}",
                    failed == 0 ? "✓" : "⚠", bucket.name, sent, failed, megabytes(bytes),
                    (tools.transport.clock.uptime() - started) / 1s, concurrency, lines);
    // A partial success is still a normal result: 9 of 10 sent returns the report with a warning
    // sign and the failed files. With 0 sent, the same report becomes the error text.
    if (sent == 0) return executor_failed("{}", report);
    return ToolOutput{report,
                      {args.credential_name},
                      fmt::format("PUT {} (SigV4) ×{} 并发 {}", readable_address(bucket, "*"), sent, concurrency)};
}

// No required names are passed for the batch fields, because which ones are needed depends on the
// mode; plan_jobs and jobs_in_folder check that at run time.
Json batch_schema() {
    const auto file = gate::object_schema(
        {{"file_local_path", property("string", "本地文件绝对路径")}, {"object_key", property("string", "对象 key")}},
        {"file_local_path", "object_key"});
    const gate::SchemaEntries of_strings{{"items", gate::typed("string")}};
    return bucket_schema(
        {{"files", property("array", "显式清单（与 local_dir 二选一）", {{"items", file}})},
         {"local_dir", property("string", "上传这个目录第一层的文件（绝对路径；与 files 二选一）")},
         {"prefix", property("string", "local_dir 模式必填：对象 key 前缀，如 tavik/releases/v2.3.0")},
         {"include", property("array", "local_dir 模式：只传这些文件名（* ? 通配，不区分大小写）", of_strings)},
         {"exclude", property("array", "local_dir 模式：排除这些文件名（优先于 include）", of_strings)},
         {"concurrency", property("integer", "并发数，默认 4，范围 1~8")}});
}

gate::Builtin r2_object_upload_batch(const StorageTools& tools) {
    return {
        .name = "r2_object_upload_batch",
        .description =
            "批量上传本地文件到 S3 兼容对象存储（Cloudflare R2 等），Tavik 内部并发、瞬时故障自动重试。**一次要传多个文件（如发版产物）时用它，不要逐个调 r2_object_upload**（那样会被客户端串行执行）。两种用法二选一：files=[{file_local_path, object_key}] 显式清单；或 local_dir + prefix 传整个目录第一层（key=prefix/文件名，可用 include / exclude 按文件名通配筛选，自动跳过下载残留的 .part）。并发上传不保证先后：update.json 这类「指向产物的清单」请在本工具全部成功后再单独用 r2_object_upload 上传。与单文件上传同样硬拦 .pem/.key/.env 等敏感文件。改动型 + 数据外发；执行时桌面端右下角通知提示。",
        .input_schema = batch_schema(),
        .requires_confirm = true,
        .summary = gate::summaries::object_upload_batch,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, upload_batch)};
}

}  // namespace

std::vector<gate::Builtin> upload_tools(const StorageTools& tools) {
    return {r2_object_upload(tools), r2_object_upload_batch(tools)};
}

}  // namespace tavik::storage
