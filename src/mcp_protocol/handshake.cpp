/*
 * Builds the answers from which a client learns what the server offers and which protocol versions
 * it speaks. `initialize` settles on one version, while `discover` lists all the supported ones,
 * and `check_protocol_version` tests the version that a request names for itself. Both answers
 * take capabilities and server info from the same helpers, so they agree. The surface decides here
 * which instructions go out.
 */
#include "mcp_protocol/handshake.h"

#include "base/text.h"
#include "resources/instructions_compact_md.h"
#include "resources/instructions_full_md.h"

namespace tavik::mcp {
namespace {

Json server_info(std::string_view version) {
    return {{"name", "tavik"}, {"version", version}};
}

Json server_capabilities() {
    return {{"tools", Json::object()}, {"prompts", Json::object()}};
}

}  // namespace

Surface surface_named(std::optional<std::string_view> name) {
    // No header, or a value other than "hybrid", means the full surface; " Hybrid " still counts
    // as lean, since blanks and case are ignored.
    return name && equals_ignoring_ascii_case(trim(*name), "hybrid") ? Surface::Lean : Surface::Full;
}

std::string_view instructions(Surface surface) {
    return surface == Surface::Lean ? resources::instructions_compact_md() : resources::instructions_full_md();
}

Json initialize(const Json& params, Surface surface, std::string_view server_version,
                std::string_view fallback_version) {
    const auto asked = string_at(params, "protocolVersion").value_or("");
    // A known version is echoed back, so asking for "2025-06-18" yields just that; any other gets
    // the fallback instead of an error.
    return {{"protocolVersion", is_one_of(asked, supported_versions) ? std::string_view(asked) : fallback_version},
            {"capabilities", server_capabilities()},
            {"serverInfo", server_info(server_version)},
            {"instructions", instructions(surface)}};
}

Json discover(Surface surface, std::string_view server_version) {
    return {{"resultType", "complete"},
            {"supportedVersions", supported_versions},
            {"capabilities", server_capabilities()},
            {"_meta", {{"io.modelcontextprotocol/serverInfo", server_info(server_version)}}},
            {"instructions", instructions(surface)},
            {"ttlMs", static_answer_ttl_ms},
            {"cacheScope", "private"}};
}

std::optional<std::string> declared_version(const Json& params) {
    return string_at(member(params, "_meta"), "io.modelcontextprotocol/protocolVersion");
}

RpcResult<void> check_protocol_version(const Json& params) {
    const auto requested = declared_version(params);
    // A request that names no version passes.
    if (!requested || is_one_of(*requested, supported_versions)) return {};
    return tl::unexpected(JsonRpcError{rpc_code::unsupported_version, "Unsupported protocol version",
                                       Json{{"supported", supported_versions}, {"requested", *requested}}});
}

}  // namespace tavik::mcp
