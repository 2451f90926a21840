/*
 * Settles which forge a call is meant for, and maps a platform to its label and its token kind.
 * multi_platform_of looks up the credential, derives a platform from its kind through platform_of,
 * and weighs that against the optional argument. It keeps no state between calls.
 */
#include "forges/hosting/platform.h"

#include "base/text.h"

namespace tavik::forges::hosting {
namespace {

// Inverts token_kind_of by trying each platform, so a new forge must join this list too.
std::optional<Platform> platform_of(vault::CredentialKind kind) {
    for (const auto platform : {Platform::Gitee, Platform::GitHub, Platform::GitCode}) {
        if (token_kind_of(platform) == kind) return platform;
    }
    return std::nullopt;
}

}  // namespace

std::string_view label_of(Platform platform) {
    constexpr std::string_view labels[] = {"Gitee", "GitHub", "GitCode"};
    return labels[static_cast<size_t>(platform)];
}

vault::CredentialKind token_kind_of(Platform platform) {
    using enum vault::CredentialKind;
    // Indexed by enum value, so the order must follow Platform: GitHub is 1 and yields
    // GithubToken.
    constexpr vault::CredentialKind kinds[] = {GiteeToken, GithubToken, GitcodeToken};
    return kinds[static_cast<size_t>(platform)];
}

Result<Platform> multi_platform_of(const vault::CredentialRows& credentials, const gate::ExecContext& call,
                                   const Json& args) {
    const auto& tool = call.capability;
    const auto name = string_at(args, "credential_name");
    if (!name) return invalid_input("{}: 缺少必填入参 credential_name", tool);
    const auto credential = TRY(credentials.by_name(*name));
    // A hidden credential gets the same answer as a missing one, so the reply doesn't reveal that
    // it exists.
    if (!credential || !call.access.can_see(*name)) {
        return not_found("{}: 凭据「{}」不存在。用 list_credentials 查一下真实的凭据名。", tool, *name);
    }

    const auto own = platform_of(credential->kind);
    const auto given = string_at(args, "platform");
    if (!given && own) return *own;
    if (!given) {
        return invalid_input(
            "{}: 未传 platform，且凭据「{}」不是 gitee/github/gitcode 的 token（无法推断平台）。"
            "请显式传 platform，或换用对应平台的凭据。",
            tool, *name);
    }

    const auto asked = enum_from_name<Platform>(ascii_lower(trim(*given)));
    if (!asked) return invalid_input("{}: platform「{}」无效，可选值 gitee / github / gitcode。", tool, *given);
    // A credential tied to no forge goes along with the platform asked for; a forge's own token
    // must match it.
    if (!own || own == asked) return *asked;
    return invalid_input(
        "{}: platform 传的是「{}」，但凭据「{}」是 {} 的 token。二者必须一致 —— 要么改 platform，要么换凭据。", tool,
        enum_name(*asked), *name, enum_name(*own));
}

}  // namespace tavik::forges::hosting
