#pragma once

#include <map>

#include "net/http_message.h"
#include "storage/s3_cred.h"

// AWS Signature Version 4. Times are Unix seconds.
namespace tavik::storage {

inline constexpr const char* empty_body_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// Names and values before encoding; the map keeps them in the order that is signed.
using Parameters = std::map<std::string, std::string>;

struct RequestToSign {
    std::string method = "GET";
    S3Address address;
    Parameters query;
    std::string payload_hash = empty_body_hash;
    /// Further headers to sign, named in lower case.
    Parameters headers;
};

/// The request with its URL and headers, and without its body.
net::HttpRequest s3_sign_request(const S3Cred& cred, const RequestToSign& request, int64_t now);

/// An hour unless told otherwise; at least a second and at most a week.
uint32_t presign_lifetime(std::optional<uint32_t> seconds);
std::string presign_url(const S3Cred& cred, std::string method, S3Address address, uint32_t lifetime, int64_t now);

/// HMAC-SHA256 in hex, under a key derived from `seed` through each part of the scope "date/…/…_request".
std::string scoped_signature(const Secret& seed, std::string_view scope, std::string_view text);

}  // namespace tavik::storage
