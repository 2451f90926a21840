/*
 * Sends one request and follows its redirects under a single deadline that covers the whole chain.
 * The request is checked and copied into a hop; each transfer runs one hop, and when the
 * response's head is in, the next hop is derived from the current one. A redirect that is not
 * followed is returned as an ordinary response. Connections are borrowed from the pool for the
 * whole chain and given back on every way out, except for a pinned request, which has a set of its
 * own.
 */
#include "net/http_client.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "net/http_transfer.h"

namespace tavik::net {
namespace {

constexpr int max_redirects = 10;

/// Any other header may be a credential, whatever it is called.
constexpr std::string_view headers_for_any_origin[] = {
    "accept",   "accept-encoding", "accept-language", "cache-control",
    "if-range", "range",           "user-agent",      "x-github-api-version",
};

tl::unexpected<HttpError> refused(std::string_view reason) {
    return tl::unexpected(HttpError{HttpError::Kind::Request, fmt::format("invalid request: {}", reason)});
}

tl::expected<Hop, HttpError> first_hop(const HttpRequest& request) {
    const auto parse = request.keep_dot_segments ? Url::parse_keeping_dot_segments : Url::parse;
    auto url = TRY_OR(parse(request.url), refused(error.text));
    Hop hop{request.method, std::move(url)};
    if (!hop.url.is_http()) return refused("URL scheme is not allowed");
    if (request.pinned && (request.pinned->host != hop.url.host() || request.pinned->addresses.empty())) {
        return refused("the host is not the one that was checked");
    }
    if (!is_http_token(hop.method)) return refused("invalid HTTP method");
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name)) return refused("invalid header name");
        if (!is_header_value(value)) return refused(fmt::format("invalid value of header {}", name));
        // Framing that disagrees with the body would smuggle a second request in.
        if (!is_one_of(ascii_lower(name), {"content-length", "transfer-encoding"}))
            hop.headers.emplace_back(name, value);
    }
    // An empty POST, PUT or PATCH still gets a body, so that its length of 0 is announced. The
    // pointer leads into the caller's request, which must outlive every hop.
    if (request.body.size() > 0 || is_one_of(hop.method, {"POST", "PUT", "PATCH"})) hop.body = &request.body;
    return hop;
}

/// The request that a response redirects to, if we follow it.
std::optional<Hop> next_hop(const Hop& hop, const HttpResponse& response, const HttpRequest& request) {
    const auto location = response.header("location");
    if (request.pinned || !location || !is_one_of(response.status, std::array{301, 302, 303, 307, 308})) {
        return std::nullopt;
    }
    const auto target = hop.url.join(*location);
    if (!target || !target->is_http()) return std::nullopt;

    // Followed as a GET, a moved POST would take a sign-in page's 200 for the service's answer.
    if (response.status < 303 && hop.method == "POST") return std::nullopt;

    // Built from the current hop, not from the request: headers dropped on the way to another
    // origin stay dropped even if a later redirect leads back.
    Hop next{hop.method, *target, hop.headers, hop.body};
    if (response.status == 303 && hop.method != "HEAD") {
        next.method = "GET";
        next.body = nullptr;
        std::erase_if(next.headers,
                      [](const auto& header) { return ascii_lower(header.first).starts_with("content-"); });
    }
    // The 303 rewrite has to come first: a POST with a body that gets a 303 goes on to another
    // origin as a GET without it, while a PUT with a body that gets a 307 is not followed there.
    if (target->origin() != hop.url.origin()) {
        // Some services take their token in the body.
        if (next.body && next.body->size() > 0) return std::nullopt;
        std::erase_if(next.headers,
                      [](const auto& header) { return !is_one_of(ascii_lower(header.first), headers_for_any_origin); });
    }
    if (request.redirects && !request.redirects(hop.url, *target)) return std::nullopt;
    return next;
}

}  // namespace

HttpClient::HttpClient(const AppProxy& proxy, std::optional<fs::path> ca_file)
    : proxy_(proxy),
      ca_file_(ca_file ? ca_file : std::optional<fs::path>(environment_variable("SSL_CERT_FILE"))),
      pool_(std::make_unique<ConnectionPool>()) {}

// Defined here because the header only declares ConnectionPool, and destroying the unique_ptr
// needs the whole type.
HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const HttpRequest& request) const {
    auto hop = TRY(first_hop(request));
    const Deadline deadline(request.timeout, request.clock);
    // A pin must neither meet an older connection to its host nor stay behind for other requests.
    auto connections = request.pinned ? Connections(curl_multi_init()) : pool_->take();
    const ScopeExit keep([&] {
        if (!request.pinned) pool_->give_back(std::move(connections));
    });

    // The first pass is the request itself, so eleven transfers allow ten redirects. An eleventh
    // redirect ends in the error below, which names the origin that would have been asked next,
    // since `hop` has already moved on.
    for (int redirects = 0; redirects <= max_redirects; ++redirects) {
        std::optional<Hop> next;
        const Route route{request.proxy.proxy_for(proxy_, hop.url.host()), ca_file_, connections.get()};
        // The callback runs when the head is complete and before the body is taken: it fills
        // `next`, and its answer tells the transfer to discard the body.
        auto response = transfer(hop, route, request, deadline, [&](const HttpResponse& head) {
            next = next_hop(hop, head, request);
            return next.has_value();
        });
        if (!response || !next) return response;
        hop = std::move(*next);
    }
    return tl::unexpected(
        HttpError{HttpError::Kind::Redirect,
                  fmt::format("error following redirect to {}: too many redirects", hop.url.origin())});
}

}  // namespace tavik::net
