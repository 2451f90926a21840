/*
 * Sends HTTP requests that carry one stored credential and hands back a masked window of each
 * response body. `open` resolves the credential once and turns it into headers and query pairs, by
 * the caller's style or, for an HttpAuth credential, by its own profile. `send` adds these to each
 * request, so one sender can serve a whole batch. `check` applies the same fitting rule beforehand
 * to a peeked credential. The sender keeps references to the tool and the call, so both must
 * outlive it.
 */
#include "tools/http/exchange.h"

#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"

namespace tavik::tools {
namespace {

constexpr std::string_view http_methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
constexpr std::string_view query_style = "query:";

/// Drops the fragment: what stood behind it would never be sent.
std::string append_query_pairs(std::string_view url, const vault::AuthInjection::Pairs& pairs, bool masked) {
    // With no pairs the URL stays as it is, fragment included. The separator is chosen anew for
    // each pair: "/x?a=1#top" with k=v becomes "/x?a=1&k=v", while "/x" with two pairs gets "?"
    // and then "&".
    std::string joined(pairs.empty() ? url : url.substr(0, url.find('#')));
    for (const auto& [name, value] : pairs) {
        joined += fmt::format("{}{}={}", contains(joined, '?') ? '&' : '?', percent_encode(name),
                              masked ? std::string(secret_mask) : percent_encode(value.expose()));
    }
    return joined;
}

}  // namespace

Result<std::string> normalise_http_method(const std::optional<std::string>& method) {
    // Only a missing method defaults to GET; " post " becomes "POST", the form that `send`
    // compares with.
    auto name = to_upper(trim(method.value_or("GET")));
    if (!is_one_of(name, http_methods))
        return invalid_input("不支持的 HTTP method: {}（允许 {}）", name, join(http_methods, ","));
    return name;
}

Status check_injection_style(std::string_view style) {
    // The bare prefix has to be refused first, since the next test would accept it and the secret
    // would go out under an empty key.
    if (style == query_style) return invalid_input("injection=query: 需要指定 key（如 query:access_token）");
    if (style.starts_with(query_style) || is_one_of(style, {"bearer", "x-api-key", "basic", "none"})) return {};
    return invalid_input("未知 injection 风格: {}（允许 bearer / x-api-key / basic / query:KEY / none）", style);
}

Status AuthenticatedSender::check_injection_fits(vault::CredentialKind kind, const Options& options) {
    if (kind != vault::CredentialKind::HttpAuth || !options.injection) return {};
    return invalid_input("凭据「{}」是多字段认证，注入方式已在凭据里配置好，请去掉 injection 参数",
                         options.credential_name);
}

Status AuthenticatedSender::check(const HttpTool& tool, const gate::ExecContext& call, const Options& options) {
    const auto credential = TRY(tool.access.peek_credential(call.access, call.capability, options.credential_name));
    return check_injection_fits(credential.kind, options);
}

Result<AuthenticatedSender> AuthenticatedSender::open(const HttpTool& tool, gate::ExecContext& call, Options options) {
    const auto credential =
        TRY(tool.access.resolve_credential_for_tool(call.access, call.capability, options.credential_name));
    TRY(check_injection_fits(credential.kind, options));
    // `options` is moved from here, so the fit check, which reads it, must come before.
    AuthenticatedSender sender(tool, call, std::move(options));
    if (credential.kind == vault::CredentialKind::HttpAuth) {
        TRY(sender.inject_profile(credential.value));
    } else {
        sender.inject_plain(credential.value);
    }
    return sender;
}

void AuthenticatedSender::inject_plain(const Secret& secret) {
    // The styles exclude one another, so at most one line applies. "none" matches no line and
    // leaves the request without a credential, as would any style that `check_injection_style`
    // refuses. "query:k" yields the pair of k and the secret.
    const auto style = options_.injection.value_or("bearer");
    if (style == "bearer") injection_.headers.emplace_back("Authorization", "Bearer " + secret.expose());
    if (style == "basic") injection_.headers.emplace_back("Authorization", "Basic " + base64_encode(secret.expose()));
    if (style == "x-api-key") injection_.headers.emplace_back("x-api-key", secret);
    if (const auto key = strip_prefix(style, query_style)) injection_.query.emplace_back(*key, secret);
}

Status AuthenticatedSender::inject_profile(const Secret& value) {
    const auto profile = TRY(vault::parse_http_auth_profile(value));
    injection_ = TRY(vault::render_auth_injection(profile));
    // This makes `uses_profile` true, on which `add_extra_headers` relies to protect the profile's
    // headers.
    profile_description_ = vault::describe_auth_injection(profile.inject);
    for (const auto& [name, header] : injection_.headers) {
        // The encoded login differs from the stored text, so it is registered as a secret of its
        // own; otherwise a server that echoes the header would have it shown unmasked.
        if (const auto login = strip_prefix(header.expose(), "Basic ")) call_.access.secrets.add(*login);
    }
    return {};
}

Status AuthenticatedSender::add_extra_headers(net::Headers& headers, const Json& extra) const {
    for (const auto& [name, value] : extra.items()) {
        if (is_one_of(ascii_lower(name), {"host", "authorization", "content-length"})) {
            return invalid_input("extra_headers 不允许覆盖 {} 头（安全限制）", name);
        }
        const auto is_same = [&name = name](const auto& header) {
            return equals_ignoring_ascii_case(header.first, name);
        };
        if (uses_profile() && std::ranges::any_of(injection_.headers, is_same)) {
            return invalid_input("extra_headers 不允许覆盖凭据配置的认证头 {}", name);
        }
        if (auto text = as_string(value)) headers.emplace_back(name, std::move(*text));
    }
    return {};
}

Result<AuthenticatedSender::Exchange> AuthenticatedSender::send(const BatchItem& item, net::ResolvedTarget target,
                                                                size_t start, size_t bytes) const {
    net::HttpRequest request{.method = *item.method,
                             .url = append_query_pairs(item.url, injection_.query, false),
                             .timeout = options_.timeout,
                             .stop = call_.stop,
                             .pinned = std::move(target)};

    for (const auto& [name, value] : injection_.headers) request.headers.emplace_back(name, value.expose());
    // A body or content type given with another method is not sent.
    if (is_one_of(request.method, {"POST", "PUT", "PATCH"})) {
        request.headers.emplace_back("Content-Type", item.content_type.value_or("application/json"));
        request.body = item.body.value_or("");
    }
    TRY(add_extra_headers(request.headers, options_.shared_headers));
    TRY(add_extra_headers(request.headers, item.extra_headers.value_or(Json())));
    // Comes after the extra headers, so that a User-Agent given there wins.
    if (!net::find_header(request.headers, "user-agent")) request.headers.emplace_back("User-Agent", "tavik-mcp");

    MaskedPieceReader reader(call_.access.secrets.mask_forms(), start, bytes);
    uint64_t received = 0;
    request.sink = [&](const net::HttpResponse&) -> Result<net::BodyWriter> {
        return [&](std::string_view arrived) -> Status {
            // The limit applies to all bytes that arrive, not just to the window that is kept. The
            // lambdas capture locals by reference, so the sink must not be used once `send` has
            // returned.
            received += arrived.size();
            if (received > request.max_body_bytes)
                return http_error("response body exceeds {} bytes", request.max_body_bytes);
            reader.add(arrived);
            return {};
        };
    };
    // The kind says "HTTP 请求失败" itself; the text is the client's reason alone.
    auto response = TRY_OR(tool_.http.send(request), http_error("{}", error.text));
    return Exchange{std::move(response), reader.finish()};
}

std::string AuthenticatedSender::masked_url(std::string_view url) const {
    return append_query_pairs(url, injection_.query, true);
}

std::string AuthenticatedSender::describe_auth() const {
    // The default has to stay the same as in `inject_plain`, or the audit text would name a style
    // that was not used.
    return uses_profile() ? fmt::format("auth=http_auth（{}）", *profile_description_)
                          : "injection=" + options_.injection.value_or("bearer");
}

}  // namespace tavik::tools
