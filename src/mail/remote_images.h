#pragma once

#include <stop_token>

#include "net/address_guard.h"
#include "net/http_client.h"

namespace tavik::mail {

/// Downloads the HTML's remote pictures itself and puts them in as data URLs, so that the page never reaches the
/// sender's servers. Every address, redirects included, passes the outbound guard; a picture that can't be had keeps
/// its address.
class RemoteImages {
public:
    static constexpr size_t most_images = 20;
    static constexpr int most_requests = 4;
    static constexpr size_t most_bytes = 5 << 20;

    explicit RemoteImages(const net::HttpClient& http, net::Resolver resolve = net::resolve_host)
        : http_(http), resolve_(std::move(resolve)) {}

    std::string embed(std::string html, std::stop_token stop) const;

private:
    std::optional<std::string> data_url(const std::string& address, std::stop_token stop) const;

    const net::HttpClient& http_;
    const net::Resolver resolve_;
};

}  // namespace tavik::mail
