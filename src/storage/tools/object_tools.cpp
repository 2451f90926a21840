/*
 * Defines the agent-callable tools that work on single objects in an S3-compatible bucket:
 * download, delete, server-side copy and presigned links. A tool is an argument record, a handler
 * and a gate::Builtin that publishes the schema and flags, with gate::with_args tying the handler
 * to the shared StorageTools frame. The handlers open the bucket from the credential name first,
 * then run one bucket operation, and return the text for the caller, the credential name and an
 * audit line. object_tools hands the definitions to storage_tools, which attaches the credential
 * check.
 */
#include "base/text.h"
#include "storage/tools/families.h"

namespace tavik::storage {
namespace {

using gate::ExecContext;
using gate::property;
using gate::ToolOutput;

// Shared by download, delete and copy, whose source key has to exist already. The presign tools
// word their key separately, since an upload link may name an object that isn't there yet.
Json listed_key_property() {
    return property("string", "对象 key，与 r2_object_list 列出的完全一致");
}

struct DownloadArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string object_key;
    std::string dest_path;
};
// The aliases let a call say key for object_key, or local_path for dest_path. The schema below
// publishes just the main names, so a renamed field has to change in both places.
TAVIK_RECORD(DownloadArgs, credential_name, bucket, (object_key, alias("key")),
             (dest_path, alias("file_local_path", "local_path")))

Result<ToolOutput> download_object(const StorageTools& tools, ExecContext& call, const DownloadArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // Handed to the download as a callback that turns the given path into the one to write. It
    // captures by reference, which holds because the callback is used within this call.
    const auto unprotected = [&](std::string_view given) -> Result<fs::path> {
        // The inner TRY runs first, so a relative path is refused before the path guard sees it.
        // What goes on to the download is the guard's path, not the raw argument.
        return TRY(tools.paths.guard(TRY(gate::require_absolute_path(given)), given)).path();
    };
    const auto size = TRY(bucket.download(args.object_key, args.dest_path, unprotected));
    // The three parts are the text for the caller, the credentials used and the audit line. Both
    // texts show dest_path as the caller gave it.
    return ToolOutput{fmt::format("✓ 下载完成\n  bucket: {} key: {}\n  → 本地: {}\n  大小: {:.2f} MB", bucket.name,
                                  args.object_key, args.dest_path, megabytes(size)),
                      {args.credential_name},
                      fmt::format("GET {} (SigV4) -> {}", readable_address(bucket, args.object_key), args.dest_path)};
}

gate::Builtin r2_object_download(const StorageTools& tools) {
    return {
        .name = "r2_object_download",
        .description =
            "把 S3 兼容对象存储中的一个对象下载到本地文件。dest_path 必须是本地绝对路径，已有的同名文件会被覆盖。中断后用同样的参数再调一次即可续传，单个对象上限 2 GB。改动型（写本地文件）。",
        .input_schema = bucket_schema(
            {{"object_key", listed_key_property()}, {"dest_path", property("string", "保存到的本地文件绝对路径")}},
            {"object_key", "dest_path"}),
        .requires_confirm = true,
        .summary = gate::summaries::object_download,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, download_object)};
}

struct DeleteArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string object_key;
};
TAVIK_RECORD(DeleteArgs, credential_name, bucket, object_key)

Result<ToolOutput> delete_object(const StorageTools& tools, ExecContext& call, const DeleteArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // A refusal leaves here, before the success text is built. Success doesn't prove that the
    // object existed: S3 services commonly answer a delete of an absent key the same way, as the
    // tool's description says.
    TRY(bucket.remove(args.object_key));
    return ToolOutput{fmt::format("✓ 已删除对象：bucket={} key={}", bucket.name, args.object_key),
                      {args.credential_name},
                      fmt::format("DELETE {} (SigV4)", readable_address(bucket, args.object_key))};
}

// The one definition in this group that sets destructive as well as requires_confirm, because a
// deleted object can't be brought back.
gate::Builtin r2_object_delete(const StorageTools& tools) {
    return {.name = "r2_object_delete",
            .description = "永久删除 S3 兼容对象存储中的一个对象，不可逆。对象本来就不存在时，多数服务同样返回成功。",
            .input_schema = bucket_schema({{"object_key", listed_key_property()}}, {"object_key"}),
            .destructive = true,
            .requires_confirm = true,
            .summary = gate::summaries::object_delete,
            .group = gate::tool_groups::object_storage,
            .run = gate::with_args(tools, delete_object)};
}

struct CopyArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string src_key;
    std::optional<std::string> dest_bucket;
    std::string dest_key;
};
// src_bucket is accepted for bucket because this tool deals with two buckets. The credential is
// named once and serves both sides.
TAVIK_RECORD(CopyArgs, credential_name, (bucket, alias("src_bucket")), src_key, dest_bucket, dest_key)

Result<ToolOutput> copy_object(const StorageTools& tools, ExecContext& call, const CopyArgs& args) {
    const auto source = TRY(tools.open(call, args.credential_name, args.bucket));
    // A missing or blank dest_bucket falls back to the source: with source "a", both no value and
    // "  " give "a", while "b" gives bucket "b". The target is derived from the opened source, so
    // no second credential is looked up.
    const auto target = TRY(source.sibling(non_blank(args.dest_bucket).value_or(source.name)));
    // The copy is asked of the target bucket, which is told where to fetch from. The key it
    // returns, rather than args.dest_key, goes into the report and the audit line.
    const auto key = TRY(target.copy_from(source.name, args.src_key, args.dest_key));
    return ToolOutput{
        fmt::format("✓ 复制完成\n  源: {}/{}\n  → 目标: {}/{}", source.name, args.src_key, target.name, key),
        {args.credential_name},
        fmt::format("PUT {} (SigV4) <- {}/{}", readable_address(target, key), source.name, args.src_key)};
}

gate::Builtin r2_object_copy(const StorageTools& tools) {
    return {
        .name = "r2_object_copy",
        .description =
            "在 S3 兼容对象存储的服务端复制一个对象（同一 bucket 内或跨 bucket），数据不经过本机。已有的目标对象会被覆盖。改动型。",
        .input_schema = bucket_schema({{"src_key", listed_key_property()},
                                       {"dest_bucket", property("string", "目标 bucket 名（不填则与源相同）")},
                                       {"dest_key", property("string", "目标对象 key")}},
                                      {"src_key", "dest_key"}),
        .requires_confirm = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, copy_object)};
}

struct PresignArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string object_key;
    std::optional<uint32_t> expires_secs;
};
TAVIK_RECORD(PresignArgs, credential_name, bucket, (object_key, alias("key")), expires_secs)

Result<ToolOutput> presign(const StorageTools& tools, ExecContext& call, const PresignArgs& args, const char* method) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    const auto url = TRY(bucket.presign(method, args.object_key, args.expires_secs));
    // Works out the lifetime for the texts from the same optional argument that bucket.presign
    // received. The two must follow the same rule, or the caller would be told a wrong expiry.
    const auto seconds = presign_lifetime(args.expires_secs);
    // The link itself grants access, so it stays out of the audit row.
    return ToolOutput{fmt::format("✓ 预签名 {} 链接（{} 秒内有效）：\n{}", method, seconds, url),
                      {args.credential_name},
                      fmt::format("PRESIGN {} {} ({}s)", method, readable_address(bucket, args.object_key), seconds)};
}

// These thin wrappers fix the method, so that the handler has the three-parameter shape of the
// others passed to gate::with_args.
Result<ToolOutput> presign_get(const StorageTools& tools, ExecContext& call, const PresignArgs& args) {
    return presign(tools, call, args, "GET");
}

Result<ToolOutput> presign_put(const StorageTools& tools, ExecContext& call, const PresignArgs& args) {
    return presign(tools, call, args, "PUT");
}

// Used by both presign tools. expires_secs is left out of the required names, so it may be absent;
// its stated upper limit of 604800 seconds is 7 days.
Json presign_schema() {
    return bucket_schema({{"object_key", property("string", "对象 key")},
                          {"expires_secs", property("integer", "有效期秒数（默认 3600，上限 604800）")}},
                         {"object_key"});
}

// Marked read_only and without requires_confirm: signing happens locally and changes nothing in
// the bucket. Whoever holds the link can still read the object until it expires.
gate::Builtin r2_presign_get(const StorageTools& tools) {
    return {
        .name = "r2_presign_get",
        .description =
            "为 S3 兼容对象存储中的一个对象生成限时下载链接（预签名 GET）。有效期内任何拿到链接的人都能下载它。只在本机签名，不检查对象是否存在。只读，不弹窗。",
        .input_schema = presign_schema(),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, presign_get)};
}

// Needs confirmation although signing itself changes nothing, because the link lets its holder
// write or overwrite the object later without another question.
gate::Builtin r2_presign_put(const StorageTools& tools) {
    return {
        .name = "r2_presign_put",
        .description =
            "为 S3 兼容对象存储中的一个 key 生成限时上传链接（预签名 PUT）。有效期内任何拿到链接的人都能写入或覆盖该对象。改动型（授出写权限）。",
        .input_schema = presign_schema(),
        .requires_confirm = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, presign_put)};
}

}  // namespace

// These definitions still lack credential_kind and prepare, which storage_tools fills in. A new
// tool has to be added to this list to be offered.
std::vector<gate::Builtin> object_tools(const StorageTools& tools) {
    return {r2_object_download(tools), r2_object_delete(tools), r2_object_copy(tools), r2_presign_get(tools),
            r2_presign_put(tools)};
}

}  // namespace tavik::storage
