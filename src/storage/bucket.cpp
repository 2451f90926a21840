/*
 * Carries out operations on one bucket of an S3 store. Those that take a key check it first, then
 * describe the call as an ObjectRequest for Bucket::send, which signs it and hands it to
 * Transport::send. A download is signed here but sent by the downloader, and presign sends
 * nothing. Bucket::send passes on whatever status the store gave, so its callers must test it. A
 * Bucket only refers to its transport and quoter, which must outlive it.
 */
#include "storage/bucket.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::storage {
namespace {

// At 1000 keys a page, a folder listing ends after at most 10000 entries.
constexpr int max_folder_pages = 10;

std::string as_folder(std::string key) {
    return key.ends_with('/') ? key : key + "/";
}

}  // namespace

net::HttpResult Transport::send(const net::HttpRequest& request) const {
    auto response = http.send(request);
    if (response || response.error().kind != net::HttpError::Kind::Body) return response;
    const auto& partial = response.error().partial;
    // Handed back as a response, not an error, so callers still see the status and can quote what
    // arrived of the body.
    if (partial && !partial->ok()) return *partial;
    return response;
}

std::optional<std::string> printable_header(const net::HttpResponse& response, std::string_view name) {
    const auto value = response.header(name);
    const auto printable = [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); };
    return value && std::ranges::all_of(*value, printable) ? value : std::nullopt;
}

bool reports_failure(const net::HttpResponse& response) {
    return !response.ok() || contains(response.body, "<Error>");
}

ObjectRequest ListQuery::request() const {
    Parameters query{{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}};
    if (one_level) query.emplace("delimiter", "/");
    if (!prefix.empty()) query["prefix"] = prefix;
    // An empty token counts as none, so the listing begins at its first page.
    if (token && !token->empty()) query["continuation-token"] = *token;
    return {.query = std::move(query)};
}

Result<S3Cred> read_s3_cred(std::string_view credential_name, const Secret& value, CredentialWording wording) {
    auto cred = TRY_OR(parse_s3_cred(value), [&] {
        if (wording == CredentialWording::Browser)
            return invalid_input("凭据 '{}' 不是合法 S3 凭据 JSON: {}", credential_name, error.text);
        return invalid_input("凭据 '{}' 不是合法的 S3 凭据 JSON（需含 endpoint/access_key_id/secret_access_key）: {}",
                             credential_name, error.text);
    }());
    TRY(require_access_keys(cred));
    return cred;
}

Result<Bucket> Bucket::open(const Transport& transport, const Quoter& quoter, S3Cred cred,
                            const std::optional<std::string>& name, std::stop_token stop) {
    // Resolved before the next line moves the credential away.
    auto chosen = TRY(s3_resolve_bucket(name, cred));
    return Bucket{transport, quoter, std::move(cred), std::move(chosen), std::move(stop)};
}

Result<Bucket> Bucket::sibling(const std::optional<std::string>& other) const {
    // open takes the credential by value, so this bucket keeps its own.
    return open(transport, quoter, cred, other, stop);
}

std::string Bucket::refusal(const net::HttpResponse& response, size_t chars) const {
    return net::status_and_quote(response, quoter, chars);
}

Result<net::HttpRequest> Bucket::sign(const ObjectRequest& request) const {
    const auto address = TRY(s3_object_address(cred, name, request.key));
    // The signature covers payload_hash, not the body, which is attached afterwards. A request
    // with a body must therefore bring the hash of those same bytes, as the default is the hash of
    // an empty one.
    auto ready = s3_sign_request(cred, {request.method, address, request.query, request.payload_hash, request.headers},
                                 transport.clock.unix_seconds());
    ready.body = request.body;
    ready.timeout = request.timeout;
    ready.stop = stop;
    return ready;
}

Result<net::HttpResponse> Bucket::send(const ObjectRequest& request) const {
    const auto ready = TRY(sign(request));
    return TRY(transport.send(ready));
}

Result<ListPage> Bucket::list_page(const ListQuery& query) const {
    const auto response = TRY(send(query.request()));
    if (!response.ok()) return executor_failed("S3 list 返回 {}", refusal(response));
    return parse_list_page(to_utf8_lossy(response.body));
}

Result<StorageListing> Bucket::list_folder(const std::string& prefix) const {
    StorageListing listing{.bucket = name};
    ListQuery query{.prefix = prefix, .one_level = true};
    for (int pages = 0; pages < max_folder_pages; ++pages) {
        const auto page = TRY(list_page(query));
        for (const auto& object : page.objects) {
            // The folder's own marker is not one of its files.
            if (object.key != prefix) listing.files.push_back(object);
        }
        listing.folders.insert(listing.folders.end(), page.prefixes.begin(), page.prefixes.end());
        if (!page.continues()) return listing;
        query.token = page.next_token;
    }
    // Reached only when the tenth page still has a successor. What was gathered so far is returned
    // with the flag set.
    listing.truncated = true;
    return listing;
}

Status Bucket::create_folder(std::string_view key) const {
    const auto marker = as_folder(TRY(s3_check_object_key(key)));
    // The marker is an object without content: the key a/b becomes a/b/, and body and hash keep
    // their defaults.
    const auto response = TRY(send({.method = "PUT", .key = marker}));
    if (!response.ok()) return executor_failed("S3 创建文件夹返回 {}", refusal(response));
    return {};
}

Result<uint64_t> Bucket::remove_folder(std::string_view prefix) const {
    // One slash at the end, so that a sibling whose name merely begins alike stays; an empty key is refused, for its
    // prefix would be the whole bucket.
    ListQuery query;
    query.prefix = std::string(strip_end(TRY(s3_check_object_key(prefix)), "/")) + "/";
    // The query sets no delimiter, so nested objects are deleted too, one request each, and unlike
    // list_folder there is no page limit. A failure ends the loop with the earlier deletions in
    // place; the message gives their number.
    for (uint64_t deleted = 0;;) {
        const auto page = TRY(list_page(query));
        for (const auto& object : page.objects) {
            const auto response = TRY(send({.method = "DELETE", .key = object.key}));
            if (!response.ok()) {
                return executor_failed("删除对象 '{}' 失败（已删 {} 个）: {} {}", object.key, deleted,
                                       net::status_text(response.status), quoter.quote(response.body, 200));
            }
            ++deleted;
        }
        if (!page.continues()) return deleted;
        query.token = page.next_token;
    }
}

Result<uint64_t> Bucket::put(std::string_view key, std::string bytes) const {
    // The hash is taken here because bytes is moved into the body below.
    ObjectRequest request{.method = "PUT", .payload_hash = crypto::sha256_hex(bytes), .timeout = transfer_timeout};
    request.key = TRY(s3_check_object_key(key));
    request.body = std::move(bytes);
    const auto response = TRY(send(request));
    if (!response.ok()) return executor_failed("S3 上传返回 {}", refusal(response));
    // send only reads the request, so the body is still there to be measured.
    return request.body.size();
}

Result<uint64_t> Bucket::download(std::string_view key, std::string_view dest, const net::PathCheck& check) const {
    const auto exact = TRY(s3_check_listed_key(key));
    const auto path = TRY(net::check_dest_file_path(dest, check));
    // The request is passed as a function, so each call of it signs anew with the current time. A
    // signature made once could expire before a later attempt.
    return transport.downloader.download_resumable({.label = "S3 对象",
                                                    .request = [&] { return sign({.key = exact}); },
                                                    .dest = path,
                                                    .stop = stop,
                                                    .quoter = quoter});
}

Status Bucket::remove(std::string_view key) const {
    const auto exact = TRY(s3_check_listed_key(key));
    const auto response = TRY(send({.method = "DELETE", .key = exact}));
    if (!response.ok()) return executor_failed("S3 delete 返回 {}", refusal(response));
    return {};
}

Result<std::string> Bucket::copy_from(std::string_view source_bucket, std::string_view source_key,
                                      std::string_view key) const {
    const auto source = TRY(s3_check_listed_key(source_key));
    const auto target = TRY(s3_check_object_key(key));
    // Compared after both checks, so a target that becomes the source key by normalising is
    // refused too.
    if (source_bucket == name && source == target) return invalid_input("源对象与目标对象相同");
    ObjectRequest request{.method = "PUT", .key = target, .timeout = assembly_timeout};
    request.headers["x-amz-copy-source"] = percent_encode(fmt::format("/{}/{}", source_bucket, source), "/");
    const auto response = TRY(send(request));
    // The status alone is not enough: rename deletes the source once this method succeeds, so an
    // error missed in the body would cost the only copy.
    if (reports_failure(response)) return executor_failed("S3 copy 返回 {}", refusal(response));
    return target;
}

Status Bucket::rename(std::string_view from, std::string_view to) const {
    const auto source = TRY(s3_check_listed_key(from));
    const auto target = TRY(s3_check_object_key(to));
    if (source == target) return invalid_input("新名称与原名称相同");
    // The copy must succeed before the delete is sent; an error returns here and leaves the source
    // in place. The two steps are not atomic: if the delete is refused, both keys exist, which the
    // message below tells the user.
    TRY(copy_from(name, source, to));
    const auto response = TRY(send({.method = "DELETE", .key = source}));
    if (response.ok()) return {};
    return executor_failed("已复制为新名称但删除原对象 '{}' 失败（现存在重复副本，请手动删除原对象）: {} {}", source,
                           net::status_text(response.status), quoter.quote(response.body, 200));
}

Result<std::string> Bucket::presign(std::string_view method, std::string_view key,
                                    std::optional<uint32_t> seconds) const {
    const auto verb = ascii_upper(method);
    // A GET link is for an existing object, whose key is taken exactly, while a PUT may create
    // one, so its key is normalised.
    const auto checked = TRY(verb == "GET" ? s3_check_listed_key(key) : s3_check_object_key(key));
    if (!is_one_of(verb, {"GET", "PUT"})) return invalid_input("presign method 仅支持 GET/PUT，收到: {}", verb);
    const auto address = TRY(s3_object_address(cred, name, checked));
    return presign_url(cred, verb, address, presign_lifetime(seconds), transport.clock.unix_seconds());
}

}  // namespace tavik::storage
