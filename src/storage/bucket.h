#pragma once

#include "net/download.h"
#include "storage/listing.h"
#include "storage/signing.h"

namespace tavik::storage {

/// What every request to a store needs.
struct Transport {
    const net::HttpClient& http;
    net::Downloader& downloader;
    const Clock& clock;
    Pause pause = sleep_for;

    /// A refusal whose body breaks off is still that refusal; a success whose body breaks off is an error.
    net::HttpResult send(const net::HttpRequest& request) const;
};

inline constexpr Duration request_timeout = 60s;
inline constexpr Duration assembly_timeout = 120s;
inline constexpr Duration transfer_timeout = 600s;
inline constexpr uint32_t max_page_size = 1000;

/// How much of a store's refusal is quoted, unless a text says otherwise.
inline constexpr size_t quoted_body_chars = 300;
/// Nothing for a value that is not plain ASCII text.
std::optional<std::string> printable_header(const net::HttpResponse& response, std::string_view name);
/// Copies and completions can fail after their 200 has been sent.
bool reports_failure(const net::HttpResponse& response);

struct ObjectRequest {
    std::string method = "GET";
    std::string key;
    Parameters query;
    Parameters headers;
    net::RequestBody body;
    std::string payload_hash = empty_body_hash;
    Duration timeout = request_timeout;
};

struct ListQuery {
    std::string prefix;
    /// Stops at the next slash, and gives what lies deeper as prefixes.
    bool one_level = false;
    uint32_t max_keys = max_page_size;
    std::optional<std::string> token;

    ObjectRequest request() const;
};

struct StorageListing {
    std::vector<std::string> folders;
    std::vector<ListedObject> files;
    std::string bucket;
    bool truncated = false;
};
TAVIK_RECORD(StorageListing, folders, files, bucket, truncated)

/// How a text calls a value that can't be read as a store's credential: the tools name the members it needs.
enum class CredentialWording { Tools, Browser };

/// The value of a credential as a store's, which must hold both access keys. The storage browser and the tools
/// read it alike; only their wording differs.
Result<S3Cred> read_s3_cred(std::string_view credential_name, const Secret& value, CredentialWording wording);

/// One bucket, for the length of one call. The operations check their keys: those of existing objects are taken
/// exactly, and new names are normalised.
struct Bucket {
    const Transport& transport;
    /// Holds the credential's secrets, which a refusal is masked with before it is quoted.
    const Quoter& quoter;
    S3Cred cred;
    std::string name;
    std::stop_token stop;

    /// The named bucket, or else the credential's default.
    static Result<Bucket> open(const Transport& transport, const Quoter& quoter, S3Cred cred,
                               const std::optional<std::string>& name, std::stop_token stop);
    /// Another bucket of the same store, or else the credential's default.
    Result<Bucket> sibling(const std::optional<std::string>& other) const;

    /// "403 Forbidden: " and the start of the body.
    std::string refusal(const net::HttpResponse& response, size_t chars = quoted_body_chars) const;

    Result<net::HttpRequest> sign(const ObjectRequest& request) const;
    Result<net::HttpResponse> send(const ObjectRequest& request) const;

    Result<ListPage> list_page(const ListQuery& query) const;
    Result<StorageListing> list_folder(const std::string& prefix) const;
    Status create_folder(std::string_view key) const;
    /// The number of objects that were deleted.
    Result<uint64_t> remove_folder(std::string_view prefix) const;

    Result<uint64_t> put(std::string_view key, std::string bytes) const;
    Result<uint64_t> download(std::string_view key, std::string_view dest, const net::PathCheck& check = {}) const;
    Status remove(std::string_view key) const;
    /// Returns the new key.
    Result<std::string> copy_from(std::string_view source_bucket, std::string_view source_key,
                                  std::string_view key) const;
    Status rename(std::string_view from, std::string_view to) const;
    Result<std::string> presign(std::string_view method, std::string_view key, std::optional<uint32_t> seconds) const;
};

}  // namespace tavik::storage
