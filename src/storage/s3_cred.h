#pragma once

#include "crypto/secret.h"

namespace tavik::storage {

/// The value of an `s3_compatible` credential.
struct S3Cred {
    std::string endpoint;
    std::string region;
    std::string access_key_id;
    Secret secret_access_key;
    std::optional<std::string> default_bucket;
    std::optional<std::string> public_base_url;
    /// "virtual" puts the bucket in the host; anything else, in the path.
    std::string url_style = "path";
};
TAVIK_RECORD(S3Cred, endpoint, (region, defaulted), access_key_id, secret_access_key, default_bucket, public_base_url,
             (url_style, defaulted))

Result<S3Cred> parse_s3_cred(const Secret& value);
Status require_access_keys(const S3Cred& cred);

/// Where a request goes. The path is encoded, and follows `base_url`.
struct S3Address {
    std::string host;
    std::string base_url;
    std::string path;
};

/// The service itself, whatever the credential's style.
Result<S3Address> s3_service_address(const S3Cred& cred);
/// An empty key addresses the bucket.
Result<S3Address> s3_object_address(const S3Cred& cred, std::string_view bucket, std::string_view key);

Result<std::string> s3_resolve_bucket(const std::optional<std::string>& bucket, const S3Cred& cred);

/// For a new name: drops white space around it and leading slashes.
Result<std::string> s3_check_object_key(std::string_view key);
/// For an object that exists: the same checks, but the key stays as it is, since "a " and "a" are two objects.
Result<std::string> s3_check_listed_key(std::string_view key);

Result<std::string> public_url(const S3Cred& cred, std::string_view key);

}  // namespace tavik::storage
