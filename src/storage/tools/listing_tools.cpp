/*
 * Offers three read-only tools: list an account's buckets, list one page of a bucket's objects,
 * and look up one object's metadata. Each signs a request through the storage layer, turns the
 * answer into text for the caller, and adds a summary with the URL. Object listing also returns
 * JSON with the token for the next page; the caller does the paging by passing that token back, as
 * nothing is kept between calls. Wording matters here: the text tells the caller when a count
 * covers one page and what to try after a refusal.
 */
#include <algorithm>

#include "base/text.h"
#include "storage/tools/families.h"

namespace tavik::storage {
namespace {

using gate::ExecContext;
using gate::object_schema;
using gate::property;
using gate::ToolOutput;
using gate::typed;

struct BucketListArgs {
    std::string credential_name;
};
TAVIK_RECORD(BucketListArgs, credential_name)

std::string missing_rights_hint(const S3Cred& cred, int status) {
    // Only these two statuses point to missing rights. For any other failure the hint would
    // mislead, so it is empty.
    if (status != 401 && status != 403) return "";
    if (const auto bucket = non_blank(cred.default_bucket)) {
        // The hint names other tools of this family, so it must follow if they are renamed.
        return fmt::format(
            "\n↳ 这个凭据多半只有对象读写权限（没有账户级 ListBuckets）。它配置的默认 bucket 是「{}」："
            "直接用 r2_object_list / r2_object_head 等，bucket 不传就是它。",
            *bucket);
    }
    return "\n↳ 这个凭据多半只有对象读写权限（没有账户级 ListBuckets），且没配默认 bucket："
           "问用户桶名，或让用户在 Tavik 凭据里填 default_bucket。";
}

Result<ToolOutput> list_buckets(const StorageTools& tools, ExecContext& call, const BucketListArgs& args) {
    // The credential is loaded directly instead of opening a bucket, since the call concerns the
    // account and must work without a default bucket.
    const auto cred = TRY(tools.load_s3_cred(call, args.credential_name));
    // The service address ignores the URL style, so no bucket gets into the host even for a
    // "virtual" credential.
    const auto address = TRY(s3_service_address(cred));
    // Method, query and payload hash keep their defaults: a GET with no query and an empty body.
    auto request = s3_sign_request(cred, {.address = address}, tools.transport.clock.unix_seconds());
    // Signing sets neither a timeout nor the stop token. They are not part of what is signed, so
    // adding them afterwards does no harm.
    request.timeout = request_timeout;
    request.stop = call.stop;
    const auto response = TRY(tools.transport.send(request));
    if (!response.ok()) {
        // The service's answer is quoted through the call's quoter and cut to a fixed length, and
        // the hint follows it.
        return executor_failed("ListBuckets 返回 {}{}",
                               net::status_and_quote(response, call.quoter(), quoted_body_chars),
                               missing_rights_hint(cred, response.status));
    }

    // The parser copies names and dates into strings, so the converted body need not outlive this
    // statement.
    const auto buckets = parse_bucket_list(to_utf8_lossy(response.body));
    auto text = fmt::format("共 {} 个 bucket：", buckets.size());
    for (const auto& bucket : buckets) text += fmt::format("\n  {}  (created={})", bucket.name, bucket.created);
    if (buckets.empty()) text += "\n  （无 bucket）";
    return ToolOutput{text, {args.credential_name}, fmt::format("GET {} (SigV4)", request.url)};
}

// Declares no output schema, because list_buckets returns text without JSON.
gate::Builtin r2_bucket_list(const StorageTools& tools) {
    return {
        .name = "r2_bucket_list",
        .description =
            "列出该 S3 账户下的所有 bucket（ListBuckets）。只读。注意：仅「对象读写」权限的 R2 API Token 通常无账户级权限，会返回 AccessDenied，这属正常，改用 r2_object_list 指定具体 bucket 即可。",
        .input_schema =
            object_schema({{"credential_name", property("string", "s3_compatible 凭据名")}}, {"credential_name"}),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, list_buckets)};
}

struct ListArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::optional<std::string> prefix;
    std::optional<uint32_t> max_keys;
    std::optional<std::string> continuation_token;
};
TAVIK_RECORD(ListArgs, credential_name, bucket, prefix, max_keys, continuation_token)

std::string describe_page(const ListPage& page, std::string_view bucket, std::string_view prefix) {
    const auto note = prefix.empty() ? "" : fmt::format("（prefix={}）", prefix);
    const auto count = page.objects.size();
    // A truncated page is worded as the count of this page, so that the number is not taken for
    // the bucket's total.
    auto text = page.truncated ? fmt::format("bucket {} 本页 {} 个对象{}（还有更多未返回）：", bucket, count, note)
                               : fmt::format("bucket {} 共 {} 个对象{}：", bucket, count, note);
    for (const auto& object : page.objects) {
        // Sizes are in units of 1024 bytes with one decimal: 1536 bytes read "1.5 KB", and an
        // object of 10 bytes reads "0.0 KB". The JSON has the exact size.
        text += fmt::format("\n  {}  ({:.1f} KB, {})", object.key, static_cast<double>(object.size) / 1024,
                            object.last_modified);
    }
    if (count == 0) text += "\n  （无对象）";
    // There are three cases. With a token, the caller is told how to go on; truncated without one,
    // it is told to narrow the prefix, since paging is impossible; a complete page gets no note.
    if (page.continues()) {
        text += fmt::format(
            "\n--- 结果已截断：把 continuation_token=\"{}\" 回传可取下一页。未翻完前不要断言桶内总数或总容量 ---",
            *page.next_token);
    } else if (page.truncated) {
        text += "\n--- 结果已截断，但服务端未返回 continuation_token，无法翻页；可缩小 prefix 范围后重试 ---";
    }
    return text;
}

Result<ToolOutput> list_objects(const StorageTools& tools, ExecContext& call, const ListArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // One query serves both the summary's URL and the listing itself, so the two describe the same
    // page. A max_keys of 0 becomes 1, and an absent one becomes a full page.
    const ListQuery query{.prefix = args.prefix.value_or(""),
                          .max_keys = std::clamp(args.max_keys.value_or(max_page_size), 1u, max_page_size),
                          .token = args.continuation_token};
    // Signed here just for its URL, which the summary shows; nothing is sent until list_page.
    const auto url = TRY(bucket.sign(query.request())).url;
    const auto page = TRY(bucket.list_page(query));
    return ToolOutput{describe_page(page, bucket.name, query.prefix),
                      {args.credential_name},
                      fmt::format("GET {} (SigV4)", url),
                      Json{{"bucket", bucket.name},
                           {"prefix", to_json(args.prefix)},
                           {"count", page.objects.size()},
                           {"truncated", page.truncated},
                           {"continuation_token", to_json(page.next_token)},
                           {"objects", to_json(page.objects)}}};
}

// Describes the JSON built in list_objects, and the two must change together. The notes on count
// and truncated repeat the paging rule, because a caller may read the JSON without the text.
Json page_schema() {
    const auto object =
        object_schema({{"key", typed("string")}, {"size", typed("integer")}, {"last_modified", typed("string")}});
    return object_schema(
        {{"bucket", typed("string")},
         {"prefix", typed(gate::nullable("string"))},
         {"count", property("integer", "**本页**返回的对象数，不是桶内总数")},
         {"truncated", property("boolean", "true = 还有更多对象没返回。为 true 时绝不能把 count 当作总数")},
         {"continuation_token",
          typed(gate::nullable("string"), {{"description", "下一页的游标；null = 已是最后一页"}})},
         {"objects", gate::array_of(object)}},
        {"bucket", "count", "truncated", "objects"});
}

gate::Builtin r2_object_list(const StorageTools& tools) {
    return {
        .name = "r2_object_list",
        .description =
            "列出 S3 兼容对象存储（Cloudflare R2 / MinIO / B2 / AWS S3）某个 bucket/prefix 下的对象。返回每个对象的 key、大小、最后修改时间。只读，不弹窗。凭据用 s3_compatible 类型。⚠️ 单次最多返回 1000 个：结果被截断时会给出 continuation_token，把它回传即可取下一页。**没翻完页就不要说「桶里一共 N 个对象」**，也不要据此累加得出总存储量 —— 那只是第一页。",
        .input_schema = bucket_schema(
            {{"prefix", property("string", "只列出此前缀下的对象（可选）")},
             {"max_keys", property("integer", "最多返回多少个（默认 1000，上限 1000）")},
             {"continuation_token",
              property(
                  "string",
                  "取下一页：填上一次调用返回的 continuation_token。首次调用不填。翻页时 prefix / max_keys 要与上次保持一致")}}),
        .output_schema = page_schema(),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, list_objects)};
}

struct HeadArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string object_key;
};
TAVIK_RECORD(HeadArgs, credential_name, bucket, object_key)

Result<ToolOutput> head_object(const StorageTools& tools, ExecContext& call, const HeadArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    const auto key = TRY(s3_check_object_key(args.object_key));
    // The request is kept in a variable because its URL is needed for the summary after sending.
    const auto request = TRY(bucket.sign({.method = "HEAD", .key = key}));
    const auto response = TRY(tools.transport.send(request));
    const auto summary = fmt::format("HEAD {} (SigV4)", request.url);
    // A missing object is an answer, not a failure, since the tool also serves to test for
    // existence. This must come before the general check, which would turn the 404 into an error.
    if (response.status == 404) {
        return ToolOutput{
            fmt::format("对象不存在：bucket={} key={}", bucket.name, key), {args.credential_name}, summary + " -> 404"};
    }
    // An answer to HEAD has no body, so there is no message from the service to quote, only the
    // status.
    if (!response.ok()) return executor_failed("S3 head 返回 {}", net::status_text(response.status));

    // Services differ in the headers they send; one that is missing is shown as "-" and does not
    // fail the call.
    const auto shown = [&](std::string_view name) { return printable_header(response, name).value_or("-"); };
    const auto text = fmt::format(
        "✓ 对象存在\n  bucket: {} key: {}\n  大小: {} bytes\n  类型: {}\n  ETag: {}\n  最后修改: {}", bucket.name, key,
        shown("content-length"), shown("content-type"), shown("etag"), shown("last-modified"));
    return ToolOutput{text, {args.credential_name}, summary};
}

gate::Builtin r2_object_head(const StorageTools& tools) {
    return {
        .name = "r2_object_head",
        .description =
            "查询 S3 兼容对象存储中某个对象的元数据（大小 / 类型 / ETag / 最后修改时间），也用于判断对象是否存在（404 = 不存在）。只读，不弹窗。",
        .input_schema = object_schema({{"credential_name", property("string", "s3_compatible 凭据名")},
                                       {"bucket", property("string", "bucket 名（不填用凭据 default_bucket）")},
                                       {"object_key", property("string", "对象 key")}},
                                      {"credential_name", "object_key"}),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, head_object)};
}

}  // namespace

std::vector<gate::Builtin> listing_tools(const StorageTools& tools) {
    return {r2_bucket_list(tools), r2_object_list(tools), r2_object_head(tools)};
}

}  // namespace tavik::storage
