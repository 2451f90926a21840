#include "mcp/router.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

template <class T = void>
using Checked = tl::expected<T, HttpResponse>;

tl::unexpected<HttpResponse> refuse(int status, std::string text) {
    return tl::unexpected(text_response(status, std::move(text)));
}

Checked<> require_method(const HttpRequest& request, const char* method) {
    if (request.method == method) return {};
    return tl::unexpected(HttpResponse{.status = 405, .headers = {{"allow", method}}});
}

Checked<> require_token(const HttpRequest& request, const Secret& install_token) {
    TRY_OR(check_bearer_header(request, install_token), tl::unexpected(json_response(401, {{"error", error.text}})));
    return {};
}

bool has_json_type(const HttpRequest& request) {
    const auto header = request.text_header("content-type").value_or("");
    const auto type = ascii_lower(trim(header.substr(0, header.find(';'))));
    return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

template <class T>
Checked<T> posted(const HttpRequest& request) {
    TRY(require_method(request, "POST"));
    if (!has_json_type(request)) return refuse(415, "Expected request with `Content-Type: application/json`");
    if (request.body_too_large) return refuse(413, "The request body is too large");
    const auto body =
        TRY_OR(parse_json(request.body), refuse(400, "Failed to parse the request body as JSON: " + error.text));
    return TRY_OR(from_json<T>(body), refuse(422, "The request body has the wrong shape: " + error.text));
}

}  // namespace

HttpResponse Router::route(const HttpRequest& request, const Secret& install_token) {
    if (!origin_allowed(request)) return text_response(403, "Origin not allowed");
    auto outcome = dispatch(request, install_token);
    return std::move(outcome ? *outcome : outcome.error());
}

HttpResponse Router::cut_off(const HttpRequest& request) {
    if (request.path == "/mcp") return RpcEndpoint::cut_off(request);
    return {.status = 503};
}

Router::Outcome Router::dispatch(const HttpRequest& request, const Secret& install_token) {
    if (request.path == "/mcp") return rpc_.handle(request, TRY(posted<Json>(request)), install_token);
    if (request.path == "/health") {
        TRY(require_method(request, "POST"));
        return json_response(200, {{"ok", true}, {"service", "tavik"}});
    }
    if (request.path == "/metrics") {
        TRY(require_method(request, "GET"));
        return metrics();
    }
    if (request.path == "/internal/resolve") {
        const auto body = TRY(posted<ResolveRequest>(request));
        ++counters_.hook_resolves;
        TRY(require_token(request, install_token));
        return hooks_.resolve(body, request.text_header("user-agent"));
    }
    if (request.path == "/internal/check-leak") {
        const auto body = TRY(posted<CheckLeakRequest>(request));
        ++counters_.hook_leak_checks;
        TRY(require_token(request, install_token));
        return hooks_.check_leak(body);
    }
    if (request.path == "/internal/list-credentials") {
        TRY(require_method(request, "GET"));
        TRY(require_token(request, install_token));
        return hooks_.list_credentials();
    }
    return HttpResponse{.status = 404};
}

HttpResponse Router::metrics() const {
    return {.headers = {{"content-type", "text/plain; version=0.0.4; charset=utf-8"}},
            .body = render_metrics(counters_, clock_.uptime() - started_, leak_watch_.active().size(),
                                   ok(metrics_row_counts(db_)))};
}

}  // namespace tavik::mcp
