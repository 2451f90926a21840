/*
 * Provides the version check, the registry request and the closed schemas that the crate tools
 * share. crates_api_request reduces a response to its status and JSON, and leaves judging the
 * status to the caller. closed_object_schema and refuse_undeclared_keys belong together: the first
 * declares that extra keys are barred, and the second enforces it before the arguments are read.
 */
#include "tools/publishing/crates_registry.h"

#include "base/product.h"
#include "base/text.h"

namespace tavik::tools {
namespace {

constexpr Duration registry_timeout = 30s;

bool is_numeric_identifier(std::string_view part) {
    // Semver forbids leading zeros: "0" and "10" pass, "01" and "" fail.
    return !part.empty() && std::ranges::all_of(part, is_ascii_digit) && (part == "0" || part[0] != '0');
}

}  // namespace

bool is_valid_semver(std::string_view version) {
    constexpr size_t max_length = 64;
    if (version.empty() || version.size() > max_length) return false;
    // "1.2.3-rc.1+b5" splits into "1.2.3" and "-rc.1+b5"; the suffix keeps its sign.
    const auto split_at = version.find_first_of("-+");
    const auto core = version.substr(0, split_at);
    const auto suffix = split_at == std::string_view::npos ? std::string_view() : version.substr(split_at);
    const auto parts = split(core, ".");
    if (parts.size() != 3 || !std::ranges::all_of(parts, is_numeric_identifier)) return false;
    if (suffix.empty()) return true;
    // A lone "-" or "+" fails, and beyond that only the characters of the suffix are checked.
    return suffix.size() > 1 && made_of_alnum(suffix, ".-+");
}

Result<RegistryAnswer> crates_api_request(const net::HttpClient& http, const std::string& url, std::stop_token stop) {
    // crates.io requires clients to identify themselves with a user agent.
    const auto user_agent = fmt::format("tavik-mcp/{} (Tavik credential vault)", product_version());
    auto response = http.send({.url = url,
                               .headers = {{"User-Agent", user_agent}, {"Accept", "application/json"}},
                               .timeout = registry_timeout,
                               .stop = std::move(stop)});
    // A body that breaks off counts as an empty one: the status has come.
    if (!response && response.error().kind == net::HttpError::Kind::Body && response.error().partial) {
        return RegistryAnswer{response.error().partial->status, Json()};
    }
    if (!response) return fail(response.error());
    return RegistryAnswer{response->status, parse_json(response->body).value_or(Json())};
}

Json closed_object_schema(const gate::SchemaEntries& properties, const std::vector<std::string_view>& required) {
    auto schema = gate::object_schema(properties, required);
    schema["additionalProperties"] = false;
    return schema;
}

Status refuse_undeclared_keys(const gate::ExecContext& call, const Json& args, const Json& schema) {
    // Arguments that aren't an object have no keys to check and are left to read_args.
    if (!args.is_object()) return {};
    const auto& declared = member(schema, "properties");
    for (const auto& [key, value] : args.items()) {
        if (has_member(declared, key)) continue;
        std::vector<std::string> names;
        for (const auto& [name, property] : declared.items()) names.push_back(fmt::format("`{}`", name));
        return invalid_input("{} 入参解析失败: unknown field `{}`, expected one of {}", call.capability, key,
                             join(names, ", "));
    }
    return {};
}

}  // namespace tavik::tools
