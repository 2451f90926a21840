/*
 * Copies the fields of a stored signing profile into a repository's GitHub Actions secrets. Two
 * tools share one path: each opens the profile, refuses if its platform's section is missing, and
 * hands a list of names and optional values to a common push. The push drops empty values, fetches
 * the repository's public key, then encrypts and stores the rest one by one. The success text
 * names the secrets and not their values.
 */
#include "base/text.h"
#include "crypto/sealed_box.h"
#include "forges/github/actions_secrets.h"
#include "forges/github/tools.h"
#include "tools/signing/signing_profile.h"

namespace tavik::forges::github {
namespace {

using namespace gate;
using tools::SigningProfile;

// Two credentials take part: `credential_name` is the signing profile whose fields are pushed,
// `github_credential_name` opens the repository. They must not be swapped.
struct PushArgs {
    std::string credential_name;
    std::string github_credential_name;
    std::string repo;
};
TAVIK_RECORD(PushArgs, credential_name, github_credential_name, repo)

/// Secret names in the order of pushing, each with its value if the profile has one.
using SecretEntries = std::vector<std::pair<std::string_view, std::optional<Secret>>>;

// Lets plain-text profile fields join a list of secrets. An absent field stays absent, while an
// empty string becomes an empty secret; the push drops both.
std::optional<Secret> as_secret(const std::optional<std::string>& text) {
    return text ? std::optional<Secret>(*text) : std::nullopt;
}

// Fails if the credential can't be had or if its value doesn't parse as a profile, so callers only
// have to test for their own section.
Result<SigningProfile> open_profile(const GitHub& github, ExecContext& call, const std::string& name) {
    const auto credential = TRY(github.forges.credential(call, name));
    return tools::parse_signing_profile(credential.value);
}

/// One public key for all entries, then one request each; what was stored before a failure stays stored.
Result<ToolOutput> push_actions_secrets(const GitHub& github, ExecContext& call, SecretEntries entries,
                                        const PushArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    auto repo = TRY(github.open(call, args.github_credential_name, name));
    // A field that the profile lacks is skipped, not sent empty, so a secret of that name already
    // in the repository keeps its value. With only the license filled in, the Windows list shrinks
    // from two entries to one.
    std::erase_if(entries, [](const auto& entry) { return !entry.second || is_blank(entry.second->expose()); });
    if (entries.empty()) return invalid_input("该凭据对应段没有可推送的字段（全空）");

    const auto key = TRY(fetch_public_key(repo));
    std::vector<std::string> stored;
    for (const auto& [secret, value] : entries) {
        // The names are literals in the two callers, so this guards against a bad name being added
        // there.
        if (!check_actions_secret_name(secret)) return invalid_input("secret 名不合法: {}", secret);
        const auto sealed = TRY(crypto::sealed_box_encrypt(key.key, *value));
        const auto response = TRY(store_sealed_secret(repo, key, secret, sealed));
        // A refusal by GitHub arrives as a response and not as an error, so `TRY` lets it through.
        // If the third of six entries is refused, the error names that one only, and a new call
        // starts again from the first.
        if (!response.ok()) {
            return executor_failed("上传 secret {} 失败 {}", secret, repo.status_and_excerpt(response));
        }
        // GitHub answers 201 for a new secret; another success status means that an existing one
        // was replaced.
        stored.push_back(fmt::format("{} ({})", secret, response.status == 201 ? "新建" : "更新"));
    }

    // `entries.size()` and `stored.size()` are equal here, because an entry that isn't stored ends
    // the function.
    auto output = repo.answer_as(
        fmt::format("PUT actions/secrets ×{} -> {} (Bearer ***, sealed)", entries.size(), repo.full_name),
        fmt::format("✓ 已向 {} 推送 {} 个 Actions secret：\n  {}\n  值来源: 凭据「{}」（sealed box 加密，AI 不可见）",
                    repo.full_name, stored.size(), join(stored, "\n  "), args.credential_name));
    // The client was opened with the GitHub credential; the signing credential was used too, so it
    // is added here.
    output.credential_names.push_back(args.credential_name);
    return output;
}

Result<ToolOutput> push_windows_secrets(const GitHub& github, ExecContext& call, const PushArgs& args) {
    const auto profile = TRY(open_profile(github, call, args.credential_name));
    const auto& windows = profile.windows;
    // This catches a missing section only. A section whose fields are both blank gets past it and
    // is refused in the push.
    if (!windows) return invalid_input("凭据「{}」没有 Windows 段，无法灌 EVSIGN_* secret", args.credential_name);
    return push_actions_secrets(
        github, call, {{"EVSIGN_LICENSE", windows->license_uuid}, {"EVSIGN_PASSWORD", windows->sign_password}}, args);
}

Result<ToolOutput> push_apple_secrets(const GitHub& github, ExecContext& call, const PushArgs& args) {
    const auto profile = TRY(open_profile(github, call, args.credential_name));
    const auto& macos = profile.macos;
    if (!macos) return invalid_input("凭据「{}」没有 macOS 段，无法灌 APPLE_* secret", args.credential_name);
    // Fields that the profile keeps as plain text go through `as_secret`; the others are passed as
    // they are.
    return push_actions_secrets(github, call,
                                {
                                    {"APPLE_CERTIFICATE", macos->p12_base64},
                                    {"APPLE_CERTIFICATE_PASSWORD", macos->p12_password},
                                    {"APPLE_SIGNING_IDENTITY", as_secret(macos->signing_identity)},
                                    {"APPLE_ID", as_secret(macos->apple_id)},
                                    {"APPLE_PASSWORD", macos->app_specific_password},
                                    {"APPLE_TEAM_ID", as_secret(macos->team_id)},
                                },
                                args);
}

// The keys are the fields of `PushArgs`, all required. Only the hint on the signing credential
// differs between the tools.
Json push_schema(std::string_view signing_credential) {
    return object_schema(
        {
            {"credential_name", property("string", signing_credential)},
            {"github_credential_name", property("string", "鉴权用的 github_token 凭据名")},
            {"repo", property("string", "目标仓库 full_name（owner/repo）")},
        },
        {"credential_name", "github_credential_name", "repo"});
}

// A push replaces a secret of the same name, and GitHub doesn't give the old value back, hence
// `destructive`.
Builtin codesign_push_windows_secrets(const GitHub& github) {
    return {
        .name = "codesign_push_windows_secrets",
        .description =
            "把 code_signing 凭据的 Windows 段灌成 GitHub Actions secret：EVSIGN_LICENSE(许可证 UUID) / "
            "EVSIGN_PASSWORD(签名密码)。用仓库公钥做 libsodium 加密，AI 看不到值。用于给 CI 仓配 evsign "
            "云签名（CI 签名档 mode:ci）。改动型：右下角通知。",
        .input_schema = push_schema("含 Windows 段的 code_signing 凭据名"),
        .destructive = true,
        .group = gate::tool_groups::code_signing,
        .credential_kind = vault::CredentialKind::CodeSigning,
        .run = with_args(github, push_windows_secrets),
    };
}

Builtin codesign_push_apple_secrets(const GitHub& github) {
    return {
        .name = "codesign_push_apple_secrets",
        .description =
            "把 code_signing 凭据的 macOS 段一次性灌成 GitHub Actions 的 6 个 APPLE_* secret：APPLE_CERTIFICATE(.p12 "
            "base64) / APPLE_CERTIFICATE_PASSWORD / APPLE_SIGNING_IDENTITY / APPLE_ID / APPLE_PASSWORD(公证专用密码) / "
            "APPLE_TEAM_ID。用仓库公钥做 libsodium 加密，AI 看不到值。用于给 CI 仓一键配 mac 签名+公证。"
            "改动型：右下角通知。",
        .input_schema = push_schema("含 macOS 段的 code_signing 凭据名"),
        .destructive = true,
        .group = gate::tool_groups::code_signing,
        .credential_kind = vault::CredentialKind::CodeSigning,
        .run = with_args(github, push_apple_secrets),
    };
}

}  // namespace

std::vector<Builtin> signing_secret_tools(const GitHub& github) {
    return {codesign_push_apple_secrets(github), codesign_push_windows_secrets(github)};
}

}  // namespace tavik::forges::github
