/*
 * Checks S3 credentials, bucket names and keys, and turns them into the host, base URL and path
 * that signing needs. s3_object_address starts from the service address and adds the bucket to the
 * host or to the path, then the key. Failures come back as invalid_input, so callers can pass them
 * on before a request is built.
 */
#include "storage/s3_cred.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::storage {
namespace {

bool fits_in_host(std::string_view bucket) {
    return std::ranges::all_of(bucket, [](char c) { return is_ascii_alnum(c) || contains("._-", c); });
}

std::string_view scheme_of(std::string_view endpoint) {
    return trim(endpoint).starts_with("http://") ? "http://" : "https://";
}

}  // namespace

Result<S3Cred> parse_s3_cred(const Secret& value) {
    return parse_secret_record<S3Cred>(value);
}

Status require_access_keys(const S3Cred& cred) {
    if (!is_blank(cred.access_key_id) && !is_blank(cred.secret_access_key.expose())) return {};
    return invalid_input("S3 凭据缺少 access_key_id 或 secret_access_key");
}

Result<S3Address> s3_service_address(const S3Cred& cred) {
    const auto scheme = scheme_of(cred.endpoint);
    const auto endpoint = trim(cred.endpoint);
    const auto rest = strip_end(strip_prefix(endpoint, scheme).value_or(endpoint), "/");
    const auto written = rest.substr(0, rest.find('/'));
    if (written.empty()) return invalid_input("S3 凭据 endpoint 非法: {}", cred.endpoint);
    // What is signed must be what clients send: lower case, and no default port.
    const auto host = strip_suffix(written, scheme == "http://" ? ":80" : ":443").value_or(written);
    return S3Address{ascii_lower(host), fmt::format("{}{}", scheme, rest), "/"};
}

Result<S3Address> s3_object_address(const S3Cred& cred, std::string_view bucket, std::string_view key) {
    auto address = TRY(s3_service_address(cred));
    if (equals_ignoring_ascii_case(cred.url_style, "virtual")) {
        // With any other character, the bucket could choose who receives the signed request.
        if (!fits_in_host(bucket)) return invalid_input("bucket 名只能含字母、数字和 . _ -: {}", bucket);
        address.host = fmt::format("{}.{}", ascii_lower(bucket), address.host);
        // The base URL is rebuilt from the normalised host, so it names the same host as the
        // signature.
        address.base_url = fmt::format("{}{}", scheme_of(cred.endpoint), address.host);
    } else {
        // The path is "/" at this point, so bucket "logs" with an empty key gives "/logs/".
        address.path += percent_encode(bucket) + "/";
    }
    address.path += percent_encode(key, "/");
    return address;
}

Result<std::string> s3_resolve_bucket(const std::optional<std::string>& bucket, const S3Cred& cred) {
    auto chosen = non_blank(bucket);
    if (!chosen) chosen = non_blank(cred.default_bucket);
    if (!chosen) return invalid_input("未指定 bucket，且凭据未配置 default_bucket");
    if (contains(*chosen, '/')) return invalid_input("bucket 名不应含斜杠: {}", *chosen);
    return *chosen;
}

Result<std::string> s3_check_object_key(std::string_view key) {
    const auto normal = strip_start(trim(key), "/");
    if (normal.empty()) return invalid_input("object_key 不能为空");
    // Only a whole segment counts: "a/../b" is refused, "a..b" passes.
    if (is_one_of(std::string_view(".."), split(normal, "/"))) return invalid_input("object_key 不允许包含 '..'");
    return std::string(normal);
}

Result<std::string> s3_check_listed_key(std::string_view key) {
    // The check's normalised copy is dropped; only its refusal matters here.
    TRY(s3_check_object_key(key));
    return std::string(key);
}

Result<std::string> public_url(const S3Cred& cred, std::string_view key) {
    const auto base = non_blank(cred.public_base_url);
    if (!base) {
        return invalid_input(
            "该凭据未配置「公开访问基址」(public_base_url)，无法生成永久直链。请在金库编辑此 S3 凭据填入公开域名（如 "
            "https://files.example.com 或自定义 CDN 域名），并确保 bucket/对象为公有读。");
    }
    const auto normal = TRY(s3_check_object_key(key));
    // The base loses its trailing slash and the key its leading ones, so that one slash joins
    // them.
    return fmt::format("{}/{}", strip_end(*base, "/"), normal);
}

}  // namespace tavik::storage
