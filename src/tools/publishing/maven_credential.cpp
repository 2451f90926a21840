/*
 * Loads Maven Central credentials for a tool run and checks them beforehand. Both ways pass the
 * stored value through read_maven_profile, so the check and the run accept the same profiles.
 */
#include "tools/publishing/maven_credential.h"

#include "base/text.h"

namespace tavik::tools {

namespace {

Result<vault::MavenProfile> read_maven_profile(const std::string& credential_name, const Secret& value) {
    auto profile =
        TRY_OR(vault::parse_maven_profile(value),
               invalid_input("凭据 '{}' 不是合法的 maven_central 凭据 JSON（需含 portal_username/portal_password）: {}",
                             credential_name, error.text));
    // Parsing alone would let fields through that are present but blank.
    if (is_blank(profile.portal_username) || is_blank(profile.portal_password.expose())) {
        return invalid_input("凭据 '{}' 缺少 portal_username 或 portal_password", credential_name);
    }
    return profile;
}

}  // namespace

Result<vault::MavenProfile> load_maven_profile(const vault::AccessChain& access, gate::ExecContext& call,
                                               const std::string& credential_name) {
    const auto credential = TRY(access.resolve_credential_for_tool(call.access, call.capability, credential_name));
    return read_maven_profile(credential_name, credential.value);
}

std::function<Status(gate::ExecContext&, Json&)> maven_credential_check(const vault::AccessChain& access) {
    // Holds access by reference, so the chain must outlive the returned function.
    return [&access](gate::ExecContext& call, Json& args) -> Status {
        // Without a name there is nothing to check; `run` refuses the arguments.
        const auto name = string_at(args, "credential_name");
        if (!name) return {};
        // Peeks where load_maven_profile resolves, and discards the parsed profile: only success
        // or failure counts.
        const auto credential = TRY(access.peek_credential(call.access, call.capability, *name));
        TRY(read_maven_profile(*name, credential.value));
        return {};
    };
}

bool is_usable(const std::optional<Secret>& value) {
    return value && !is_blank(value->expose());
}

bool is_usable(const std::optional<std::string>& value) {
    return value && !is_blank(*value);
}

Json with_path_shortened(const Json& args, std::string_view key) {
    auto shortened = args;
    if (const auto path = string_at(args, key)) {
        // "/etc/m2/settings.xml" becomes "…/settings.xml". Without a separator, npos + 1 wraps to
        // 0 and the whole text is kept.
        shortened[std::string(key)] = "…/" + path->substr(path->find_last_of("/\\") + 1);
    }
    return shortened;
}

}  // namespace tavik::tools
