/*
 * Turns a credential's name into its decrypted value, or a refusal. A tool's request passes the
 * token's list of visible names, then open_if_allowed, which finds the row, tests expiry and
 * capability, and decrypts; after that the use is counted and the leak watch told. Peeking takes
 * the same checks but stops before the counting, and UserAccess checks expiry alone. Uses are
 * written at once, or gathered in HeldUses until write_uses gets them.
 */
#include "vault/access_chain.h"

#include "base/text.h"
#include "vault/secret_members.h"
#include "vault/user_access.h"

namespace tavik::vault {
namespace {

/// A tool that replaced older ones may use the credentials that were allowed to those.
constexpr std::pair<std::string_view, std::string_view> capability_aliases[] = {
    {"r2_object_upload_batch", "r2_object_upload"}, {"github_release_download_all", "github_download_release_asset"},
    {"github_run_wait", "github_run_jobs"},         {"github_run_wait", "github_runs_list"},
    {"github_run_wait", "github_run_get"},          {"github_job_logs", "github_download_run_logs"},
};

Failure undecryptable(const CredentialMeta& credential, const AppError& cause) {
    return encryption_failed(
        "凭据「{}」(kind={}) 无法解密 ({})。通常因主密钥变化：重装系统/钥匙串重置/从备份恢复但主密钥未恢复。"
        "解决方法：① 若有备份，从备份恢复（含主密钥）；② 否则在金库页删除此凭据并重新创建。",
        credential.name, enum_name(credential.kind), cause.text);
}

// Callers pass the time in, so that the check and the recorded use share one clock reading.
// Reading expires_at relies on is_expired being true only where a time is set.
Status require_unexpired(const CredentialMeta& credential, int64_t now) {
    if (!credential.is_expired(now)) return {};
    return credential_expired("凭据 '{}' 已于 {} 过期", credential.name, *credential.expires_at);
}

}  // namespace

void HeldUses::add(CredentialUse use) {
    std::lock_guard lock(mutex_);
    uses_.push_back(std::move(use));
}

// Leaves the list empty under the same lock, so no use is handed out twice.
std::vector<CredentialUse> HeldUses::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(uses_, {});
}

Status check_token_credential_whitelist(const CallAccess& access, std::string_view capability,
                                        const std::string& name) {
    if (access.can_see(name)) return {};
    return permission_denied(
        "凭据「{}」不在此 token 的可见凭据白名单内（能力 {}）。"
        "去 Tavik 的 MCP Token 页把它加进该 token 的凭据清单，或换用全权 bearer。",
        name, capability);
}

bool capability_allowed_for_credential(const CredentialMeta& credential, std::string_view capability) {
    // Must come first: an unreadable list is also loaded as absent, which the next test would take
    // as no restriction.
    if (credential.allowed_capabilities_unreadable) return false;
    const auto& allowed = credential.allowed_capabilities;
    if (!allowed || allowed->empty() || is_one_of(capability, *allowed)) return true;
    // Aliases work one way and one step: a list with only "github_run_get" admits
    // "github_run_wait", but a list with only "github_run_wait" doesn't admit "github_run_get".
    return std::ranges::any_of(capability_aliases, [&](const auto& alias) {
        return alias.first == capability && is_one_of(alias.second, *allowed);
    });
}

Result<OpenCredential> AccessChain::resolve_credential_for_tool(CallAccess& access, std::string_view capability,
                                                                const std::string& name) const {
    // Ahead of the load, so a name outside the token's list costs no row read, no decryption and
    // no counted use.
    TRY(check_token_credential_whitelist(access, capability, name));
    auto credential =
        TRY(load_credential_for_capability(capability, name, access.held_uses ? &*access.held_uses : nullptr));
    access.secrets.add_credential(credential.kind, credential.value);
    return credential;
}

Result<OpenCredential> AccessChain::peek_credential(const CallAccess& access, std::string_view capability,
                                                    const std::string& name) const {
    TRY(check_token_credential_whitelist(access, capability, name));
    return open_if_allowed(capability, name, clock_.unix_seconds());
}

// touch_usage overwrites the last-used time, so the order matters: of several uses of one
// credential, the last in the span sets it, while each adds one to the count.
void AccessChain::write_uses(std::span<const CredentialUse> uses) const {
    // A counter that can't be written is no reason to fail what is written with it.
    for (const auto& use : uses) std::ignore = rows_.touch_usage(use.credential_id, use.at);
}

// Doesn't look at the token's visible names; a caller acting for a token has to check them first.
Result<OpenCredential> AccessChain::load_credential_for_capability(std::string_view capability, std::string_view name,
                                                                   HeldUses* held) const {
    const auto now = clock_.unix_seconds();
    auto credential = TRY(open_if_allowed(capability, name, now));
    if (held) {
        held->add({credential.id, now});
    } else {
        // A counter that can't be written is no reason to stop the tool.
        std::ignore = rows_.touch_usage(credential.id, now);
    }
    leak_watch_.add_credential(name, credential.kind, credential.value);
    return credential;
}

Result<OpenCredential> AccessChain::open_if_allowed(std::string_view capability, std::string_view name,
                                                    int64_t now) const {
    const auto key = encryption_.vault_key();
    const auto row = TRY(rows_.named(name));
    // Expiry and capability are settled before decryption, so a refused credential is never
    // opened.
    TRY(require_unexpired(row, now));
    if (!capability_allowed_for_credential(row, capability))
        return permission_denied("凭据 '{}' 不允许被能力 '{}' 使用", name, capability);
    auto value = TRY_OR(key.decrypt_credential_value(row.value), undecryptable(row, error));
    // Only the metadata part of the row is copied; the sealed value and nonce stay behind.
    return OpenCredential{row, std::move(value)};
}

// Applies no capability list and compares no kind; the stored kind comes back with the value. The
// use is written at once, even if that write fails the value is still returned.
Result<OpenCredential> UserAccess::load_credential_for_kind(std::string_view name) const {
    const auto now = clock.unix_seconds();
    const auto key = encryption.vault_key();
    const auto row = TRY(rows.named(name));
    TRY(require_unexpired(row, now));
    auto value = TRY_OR(key.decrypt_credential_value(row.value), undecryptable(row, error));
    std::ignore = rows.touch_usage(row.id, now);
    leak_watch.add_credential(name, row.kind, value);
    return OpenCredential{row, std::move(value)};
}

}  // namespace tavik::vault
