/*
 * Reads the JSON value of a registry credential and checks its fields. Parsing doesn't validate,
 * so a parsed profile still needs validate_cargo_registry_profile.
 */
#include "vault/cargo_registry_profile.h"

#include "base/text.h"

namespace tavik::vault {

Result<CargoRegistryProfile> parse_cargo_registry_profile(const Secret& value) {
    return TRY_OR(
        parse_secret_record<CargoRegistryProfile>(value),
        invalid_input("不是合法的 cargo_registry 凭据 JSON（需含 token，allowed_crates 可选）: {}", error.text));
}

Status validate_cargo_registry_profile(const CargoRegistryProfile& profile) {
    if (profile.registry != crates_io_registry) {
        return invalid_input("registry 目前只支持 {}，收到: {}", crates_io_registry, profile.registry);
    }
    if (is_blank(profile.token.expose())) return invalid_input("cargo_registry 凭据缺少 token");
    // An empty list passes, as it means no limit on packages; one bad name rejects the whole
    // profile.
    for (const auto& name : profile.allowed_crates) {
        if (!is_valid_crate_name(name)) return invalid_input("allowed_crates 里有非法 crate 名: {}", name);
    }
    return {};
}

bool is_valid_crate_name(std::string_view name) {
    constexpr size_t max_length = 64;
    // The empty test guards name[0]. "serde_json" passes, "7zip" fails on its first character, and
    // 64 characters are accepted but 65 aren't.
    return !name.empty() && name.size() <= max_length && is_ascii_alpha(name[0]) && made_of_alnum(name, "-_");
}

std::string allowed_crates_text(const std::vector<std::string>& allowed_crates) {
    return allowed_crates.empty() ? "不限（以 token 在 crates.io 上的权限为准）" : join(allowed_crates, "、");
}

}  // namespace tavik::vault
