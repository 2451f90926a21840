#pragma once

#include "crypto/secret.h"
#include "net/http_client.h"

namespace tavik::maintenance {

inline constexpr std::string_view remote_file_name = "tavik-vault.tavik";

struct WebDavAccount {
    std::string url;
    std::string username;
    std::string remote_dir;
    Secret password;
};

struct SyncPreview {
    bool exists = false;
    uint64_t size_bytes = 0;
    /// As the server wrote it.
    std::optional<std::string> last_modified;
};
TAVIK_RECORD(SyncPreview, exists, size_bytes, last_modified)

/// Plain http would show the password to the network, so it is allowed only on this machine and the local network.
Status check_webdav_url(std::string_view address);

/// The one backup file in one folder of a WebDAV server.
class WebDavConnection {
public:
    static Result<WebDavConnection> open(const net::HttpClient& http, const WebDavAccount& account,
                                         std::stop_token stop);

    /// This and `upload` make the folder if it is missing.
    Status test() const;
    Status upload(const std::string& bytes) const;
    Result<SyncPreview> preview() const;
    Result<std::string> download() const;

private:
    WebDavConnection(const net::HttpClient& http, const WebDavAccount& account, std::stop_token stop);

    net::HttpRequest request(std::string method, std::string url, net::Headers headers = {}) const;
    net::HttpResult propfind(std::string url) const;
    Result<int> put(const std::string& bytes) const;
    Status ensure_folders() const;
    Status make_folder(const std::string& url) const;

    const net::HttpClient& http_;
    std::stop_token stop_;
    Secret authorization_;
    std::string base_url_;
    std::string folder_path_;
    std::string folder_url_;
    std::string file_url_;
};

}  // namespace tavik::maintenance
