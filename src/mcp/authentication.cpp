/*
 * Decides whether a request may speak to the server and on whose behalf. The bearer is compared
 * with the per-install token first; failing that, it is looked up among the scoped tokens, whose
 * address list must then admit the peer. The origin check stands apart from this and looks at one
 * header only. Refusals are worded for the client, with details kept for the log.
 */
#include "mcp/authentication.h"

#include "base/log.h"
#include "base/text.h"
#include "net/ip_address.h"

namespace tavik::mcp {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::mcp::tokens"};

Result<std::string_view> bearer_of(const HttpRequest& request) {
    const auto header = request.text_header("authorization");
    if (!header) return custom_error("缺少 Authorization header");
    if (const auto bearer = strip_prefix(*header, "Bearer ")) return *bearer;
    return custom_error("Authorization 必须使用 Bearer 方案");
}

bool admits(const McpTokenInfo& token, const std::string& address) {
    // Must come first: a list that can't be read refuses everyone, whereas a missing or empty one
    // admits every address.
    if (token.ip_allowlist_unreadable) return false;
    if (!token.ip_allowlist || token.ip_allowlist->empty()) return true;
    return std::ranges::any_of(*token.ip_allowlist, [&](const auto& entry) { return address_matches(entry, address); });
}

}  // namespace

bool origin_allowed(const HttpRequest& request) {
    if (!request.headers.contains("origin")) return true;
    // An Origin that is not readable text becomes "", which has no "://" and is refused, as is the
    // literal "null".
    const auto parts = split_once(request.text_header("origin").value_or(""), "://");
    if (!parts || !is_one_of(parts->first, {"http", "https"})) return false;

    auto host = parts->second.substr(0, parts->second.find('/'));
    // Brackets go first because an IPv6 host has colons of its own: "[::1]:8080" gives "::1", and
    // "localhost:5173" gives "localhost".
    host = host.starts_with('[') ? host.substr(1, host.find(']') - 1) : host.substr(0, host.find(':'));
    return is_one_of(host, {"localhost", "127.0.0.1", "::1"});
}

bool address_matches(std::string_view entry, const std::string& address) {
    const auto network = split_once(trim(entry), "/");
    const auto allowed = net::IpAddress::parse(network ? network->first : trim(entry));
    const auto actual = net::IpAddress::parse(address);
    if (!allowed || !actual || allowed->is_v6 != actual->is_v6) return false;

    const uint8_t all_bits = allowed->is_v6 ? 128 : 32;
    const auto bits = network ? parse_number<uint8_t>(network->second) : all_bits;
    return bits && *bits <= all_bits && actual->is_in(*allowed, *bits);
}

Result<Caller> authenticate_mcp_request(const HttpRequest& request, const Secret& install_token, McpTokens& tokens) {
    const auto bearer = TRY(bearer_of(request));
    if (constant_time_equals(bearer, install_token.expose())) return Caller{"per-install bearer"};

    const auto token = TRY_OR(tokens.find_active(bearer), custom_error("Token 校验失败"));
    if (!token || !admits(*token, request.peer_address)) {
        if (token) logger.warn("scoped token「{}」来源 IP {} 不在白名单，拒绝", token->name, request.peer_address);
        // One text covers all three causes, so the client can't tell which applied; the log names
        // the token when it was the address.
        return custom_error("Token 不匹配、已吊销或来源 IP 不在白名单");
    }
    // A failure to note the use is ignored on purpose, as it should not turn away a caller who has
    // passed.
    std::ignore = tokens.record_use(token->id);
    return Caller{token->name, token->visible_credential_names, token->allowed_capabilities};
}

Status check_bearer_header(const HttpRequest& request, const Secret& install_token) {
    if (!constant_time_equals(TRY(bearer_of(request)), install_token.expose()))
        return custom_error("Bearer Token 不匹配");
    return {};
}

}  // namespace tavik::mcp
