#pragma once

#include <curl/curl.h>

#include <mutex>

#include "base/polling.h"
#include "net/http_message.h"

// The side of the HTTP client that faces libcurl.
namespace tavik::net {

template <auto Free>
struct FreeWith {
    void operator()(auto* handle) const { Free(handle); }
};

/// A multi handle keeps the connections of its finished transfers open.
using Connections = std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>>;

/// libcurl's connections can't be shared between threads, so each transfer borrows a whole set.
class ConnectionPool {
public:
    ConnectionPool();

    Connections take();
    void give_back(Connections connections);

private:
    std::mutex mutex_;
    std::vector<Connections> idle_;
};

/// One request on the wire: the caller's own, or what a redirect made of it.
struct Hop {
    std::string method;
    Url url;
    Headers headers;
    const RequestBody* body;
};

struct Route {
    std::optional<Url> proxy;
    std::optional<fs::path> ca_file;
    CURLM* connections;
};

/// Says from a response's head that its body is of no interest.
using SkipBody = std::function<bool(const HttpResponse& head)>;

/// Sends the hop under the request's limits, and follows nothing.
HttpResult transfer(const Hop& hop, const Route& route, const HttpRequest& request, const Deadline& deadline,
                    const SkipBody& skip_body);

}  // namespace tavik::net
