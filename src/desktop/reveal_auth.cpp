/*
 * Checks who is at the machine before secrets are shown in plain text. Proof comes from the system
 * account or from the app lock password, and both ways end in conclude(), which writes the audit
 * entry and on success opens a time window. The status is read from that window. Resetting the app
 * lock uses the same account check for another purpose and leaves the window alone.
 */
#include "desktop/reveal_auth.h"

#include "base/log.h"

namespace tavik::desktop {
namespace {

using platform::VerificationPurpose;

constexpr Logger verifier_logger{"tavik_lib::services::win_auth"};
constexpr Logger lock_logger{"tavik_lib::services::applock"};

}  // namespace

Result<RevealAuthStatus> RevealAuth::status(std::stop_token stop) const {
    const auto remaining = window_.remaining_seconds();
    // While the window is open no proof is needed, so the verifier is not asked and
    // hello_available is reported as false.
    const auto available = remaining ? Result<bool>(false) : verifier_.is_available(std::move(stop));
    if (!available) verifier_logger.warn("查询 Windows Hello 可用性失败，按不可用处理: {}", available.error().text);
    // Unlike a failed query of the verifier, which only counts as unavailable, a failure here
    // fails the whole status.
    const bool has_password = TRY(lock_.is_enabled());
    return RevealAuthStatus{.unlocked = remaining.has_value(),
                            .remaining_secs = remaining,
                            .hello_available = available.value_or(false),
                            .password_available = has_password};
}

Status RevealAuth::prove_with_system(std::stop_token stop) {
    auto verified = verify(VerificationPurpose::RevealSecrets, std::move(stop));
    // Refusals are recorded too, before the result goes back to the caller.
    conclude("windows_hello", verified ? std::nullopt : std::optional(verified.error().message()));
    return verified;
}

Result<UnlockOutcome> RevealAuth::prove_with_password(const Secret& password) {
    // Stands when no password is set, and is then recorded like any other outcome. A wrong
    // password also comes back as an outcome; an error means that the check itself could not be
    // made.
    UnlockOutcome outcome{.reason = "not_enabled", .message = "尚未设置应用锁密码"};
    if (TRY(lock_.is_enabled())) outcome = TRY(lock_.verify_with_throttle(password));
    conclude("applock_password", outcome.ok ? std::nullopt : std::optional(outcome.message));
    return outcome;
}

Status RevealAuth::reset_app_lock(std::stop_token stop) {
    // Must come first: a failed or cancelled check returns here, and the password stays in place.
    TRY(verify(VerificationPurpose::ResetAppLock, std::move(stop)));
    TRY(lock_.remove_password());
    lock_logger.warn("应用锁已经本机账户验证后重置（忘记密码恢复）");
    return {};
}

Status RevealAuth::verify(VerificationPurpose purpose, std::stop_token stop) {
    // A call that could not be carried out and a user who was refused or cancelled give different
    // errors, so the caller can tell them apart.
    const bool verified = TRY_OR(verifier_.verify(purpose, stop), custom_error("账户验证调用失败: {}", error.text));
    if (!verified) return permission_denied("账户验证未通过或被取消");
    return {};
}

// No failure text means success. The entry names the method used and never holds the password.
void RevealAuth::conclude(std::string_view method, std::optional<std::string> failure) {
    store::AuditEntry entry{.capability_name = "__vault_ui_reveal_auth__",
                            .caller = "vault-ui-reveal",
                            .caller_ip = store::local_caller_ip,
                            .input_summary = Json{{"method", method}},
                            .actual_command = fmt::format("查看明文身份验证（{}）", method),
                            .status = failure ? store::AuditStatus::Rejected : store::AuditStatus::Success,
                            .error_message = failure};
    if (!failure) entry.response_summary = fmt::format("验证通过，开放 {} 分钟", RevealWindow::length.count());
    // Recorded before the window opens, so the entry precedes any reveal that it permits.
    audit_.record(entry);
    if (!failure) window_.open();
}

void register_reveal_auth_commands(CommandTable& table, RevealAuth& auth) {
    table.async("reveal_auth_status", {}, [&](std::stop_token stop) { return auth.status(stop); });
    table.async("reveal_auth_hello", {}, [&](std::stop_token stop) { return auth.prove_with_system(stop); });
    table.sync("reveal_auth_password", {"password"},
               [&](Secret password) { return auth.prove_with_password(password); });
    table.sync("reveal_auth_revoke", {}, [&] { auth.revoke(); });
    // The lock gate lets this command through while the app is locked, which is when a forgotten
    // password matters.
    table.async("applock_reset_via_account", {}, [&](std::stop_token stop) { return auth.reset_app_lock(stop); });
}

}  // namespace tavik::desktop
