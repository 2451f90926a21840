#pragma once

#include <stop_token>

#include "base/record.h"
#include "net/address_guard.h"
#include "net/http_client.h"

namespace tavik::mail {

/// A remote picture that stays unshown, and why, in words the reader shows.
struct RefusedImage {
    std::string url;
    std::string reason;

    bool operator==(const RefusedImage&) const = default;
};
TAVIK_CAMEL_RECORD(RefusedImage, url, reason)

struct EmbeddedImages {
    std::string html;
    std::vector<RefusedImage> refused;
};

/// Downloads the HTML's remote pictures itself and puts them in as data URLs, so that the page never reaches the
/// sender's servers. Every address, redirects included, passes the outbound guard; a picture that can't be had keeps
/// its address, and is named with the reason.
class RemoteImages {
public:
    static constexpr size_t most_images = 20;
    static constexpr int most_requests = 4;
    static constexpr size_t most_bytes = 5 << 20;

    explicit RemoteImages(const net::HttpClient& http, net::Resolver resolve = net::resolve_host)
        : http_(http), resolve_(std::move(resolve)) {}

    EmbeddedImages embed(std::string html, std::stop_token stop) const;

private:
    Result<std::string> data_url(const std::string& address, std::stop_token stop) const;

    const net::HttpClient& http_;
    const net::Resolver resolve_;
};

}  // namespace tavik::mail
