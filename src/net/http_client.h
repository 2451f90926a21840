#pragma once

#include <memory>

#include "net/app_proxy.h"
#include "net/http_message.h"

namespace tavik::net {

class ConnectionPool;

/// The program's one HTTP client, for any number of threads at once:
/// `auto response = TRY(http.send({.url = url, .headers = {{"Accept", "application/json"}}, .stop = stop}));`
class HttpClient {
public:
    /// The system's roots are trusted, and those in `ca_file`, which defaults to SSL_CERT_FILE.
    explicit HttpClient(const AppProxy& proxy, std::optional<fs::path> ca_file = {});
    ~HttpClient();

    HttpResult send(const HttpRequest& request) const;

private:
    const AppProxy& proxy_;
    const std::optional<fs::path> ca_file_;
    const std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace tavik::net
