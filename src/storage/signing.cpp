/*
 * Signs S3 requests in two forms: with an Authorization header, or as a URL that carries its
 * signature in the query. Both fill in a RequestToSign completely and then hand it to a Signer,
 * which fixes one time and scope for the whole request. The URL and the signed text come from the
 * same query and path, so they cannot drift apart. Anything signed that changes after sign() makes
 * the signature wrong.
 */
#include "storage/signing.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/digest.h"

namespace tavik::storage {
namespace {

constexpr const char* algorithm = "AWS4-HMAC-SHA256";
constexpr uint32_t default_lifetime = 3600;
constexpr uint32_t max_lifetime = 7 * seconds_per_day;

std::string canonical_query(const Parameters& query) {
    std::vector<std::string> pairs;
    for (const auto& [name, value] : query) pairs.push_back(percent_encode(name) + "=" + percent_encode(value));
    return join(pairs, "&");
}

std::string header_names(const Parameters& headers) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : headers) names.push_back(name);
    return join(names, ";");
}

std::string url_of(const RequestToSign& request) {
    const auto query = canonical_query(request.query);
    return request.address.base_url + request.address.path + (query.empty() ? "" : "?") + query;
}

/// One credential at one moment.
class Signer {
public:
    // The scope takes its date from time_, so time_ must stay declared before scope_. A time of
    // "20250615T080000Z" with a blank region gives "20250615/auto/s3/aws4_request". The credential
    // is held by reference and must outlive the signer.
    Signer(const S3Cred& cred, int64_t now)
        : cred_(cred),
          time_(format_utc(now, "%Y%m%dT%H%M%SZ").value_or("")),
          scope_(fmt::format("{}/{}/s3/aws4_request", time_.substr(0, 8), non_blank(cred.region).value_or("auto"))) {}

    const std::string& time() const { return time_; }
    std::string credential() const { return fmt::format("{}/{}", trim(cred_.access_key_id), scope_); }

    std::string sign(const RequestToSign& request) const {
        std::string headers;
        for (const auto& [name, value] : request.headers) headers += fmt::format("{}:{}\n", name, trim(value));
        const auto canonical =
            fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.address.path, canonical_query(request.query),
                        headers, header_names(request.headers), request.payload_hash);
        const Secret seed(fmt::format("AWS4{}", trim(cred_.secret_access_key.expose())));
        return scoped_signature(seed, scope_,
                                fmt::format("{}\n{}\n{}\n{}", algorithm, time_, scope_, crypto::sha256_hex(canonical)));
    }

private:
    const S3Cred& cred_;
    const std::string time_;
    const std::string scope_;
};

}  // namespace

std::string scoped_signature(const Secret& seed, std::string_view scope, std::string_view text) {
    Secret key = seed;
    // Each digest is the key for the next part, so the order of the scope's parts matters.
    for (const auto part : split(scope, "/")) key = Secret(crypto::hmac(crypto::Hash::Sha256, key.expose(), part));
    return hex_encode(crypto::hmac(crypto::Hash::Sha256, key.expose(), text));
}

net::HttpRequest s3_sign_request(const S3Cred& cred, const RequestToSign& request, int64_t now) {
    const Signer signer(cred, now);
    auto whole = request;
    whole.headers["x-amz-content-sha256"] = request.payload_hash;
    whole.headers["x-amz-date"] = signer.time();
    // Copied before the host is added: the host is signed, but left to the HTTP client, which
    // writes that header itself.
    net::Headers sent(whole.headers.begin(), whole.headers.end());
    whole.headers["host"] = request.address.host;
    sent.emplace_back("Authorization",
                      fmt::format("{} Credential={}, SignedHeaders={}, Signature={}", algorithm, signer.credential(),
                                  header_names(whole.headers), signer.sign(whole)));

    net::HttpRequest result{.method = request.method, .url = url_of(request), .headers = std::move(sent)};
    // The signature covers the path as written. A client that folded "a/./b" into "a/b" would send
    // a path other than the signed one.
    result.keep_dot_segments = true;
    // A redirected write could come back as a GET, whose success would pass for the write's.
    if (!is_one_of(request.method, {"GET", "HEAD"})) result.redirects = net::never_redirect;
    return result;
}

uint32_t presign_lifetime(std::optional<uint32_t> seconds) {
    // Zero becomes 1 second, and anything above 604800 becomes 604800.
    return std::clamp(seconds.value_or(default_lifetime), 1u, max_lifetime);
}

std::string presign_url(const S3Cred& cred, std::string method, S3Address address, uint32_t lifetime, int64_t now) {
    const Signer signer(cred, now);
    RequestToSign request{
        .method = std::move(method), .address = std::move(address), .payload_hash = "UNSIGNED-PAYLOAD"};
    // The address has been moved into the request, so the host is read from there. It is the one
    // header signed, so whoever opens the link need not add others.
    request.headers["host"] = request.address.host;
    request.query = {{"X-Amz-Algorithm", algorithm},
                     {"X-Amz-Credential", signer.credential()},
                     {"X-Amz-Date", signer.time()},
                     {"X-Amz-Expires", std::to_string(lifetime)},
                     {"X-Amz-SignedHeaders", "host"}};
    // The signature cannot cover itself, so it is computed over the query without it and appended
    // last.
    return url_of(request) + "&X-Amz-Signature=" + signer.sign(request);
}

}  // namespace tavik::storage
