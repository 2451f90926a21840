/*
 * Hands a secret either to the page or to the clipboard. For a stored one the order is fixed:
 * window check, load through the access chain under a capability name of its own, delivery, audit
 * row. Each `TRY` ends the method at the first refusal, so later steps never run after a failed
 * one. Text that the caller already holds goes straight to the clipboard step.
 */
#include "maintenance/secret_reveal.h"

#include "base/text.h"
#include "vault/secret_members.h"
#include "vault/totp.h"

namespace tavik::maintenance {
namespace {

constexpr const char* reveal_capability = "__vault_ui_reveal__";
constexpr const char* copy_capability = "__vault_ui_copy__";
constexpr std::string_view totp_code_path = "$totp_code";
// Used both for the clipboard call and in the audit text, so the row states the delay that was
// really asked for.
constexpr auto clipboard_stay = desktop::SecretClipboard::usual_stay;

}  // namespace

Result<Secret> SecretReveal::reveal(const std::string& name) {
    TRY(window_.require_reveal_auth());
    auto credential = TRY(access_.load_credential_for_capability(reveal_capability, name));
    // Registered before the value is handed out, so the watch knows it by the time the page does.
    leak_watch_.add_secret(name, credential.value.expose());
    // The row holds the name and the length but not the value. It must be written before the
    // return below moves the value away.
    audit_.record({.capability_name = reveal_capability,
                   .credential_names = {name},
                   .caller = "vault-ui-reveal",
                   .caller_ip = store::local_caller_ip,
                   .input_summary = Json{{"name", name}},
                   .actual_command = fmt::format("UI 用户主动导出凭据 {}", name),
                   .response_summary = fmt::format("返回明文给 UI（长度 {}）", credential.value.size())});
    return std::move(credential.value);
}

Status SecretReveal::copy_member(const std::string& name, const std::string& path) {
    TRY(window_.require_reveal_auth());
    const auto credential = TRY(access_.load_credential_for_capability(copy_capability, name));
    const auto text = TRY(text_to_copy(credential, path));
    // Comes before the audit row, which says that the text was written; a failed copy returns here
    // and leaves no such row.
    TRY(copy_with_auto_clear(text));
    audit_.record({.capability_name = copy_capability,
                   .credential_names = {name},
                   .caller = "vault-ui-copy",
                   .caller_ip = store::local_caller_ip,
                   .input_summary = Json{{"name", name}, {"path", path}},
                   .actual_command = fmt::format("UI 用户复制凭据 {} 的 {} 到剪贴板", name, path),
                   .response_summary = fmt::format("已写入剪贴板（{} 字符，{} 秒后自动清空）",
                                                   char_count(text.expose()), clipboard_stay.count())});
    return {};
}

Status SecretReveal::copy_text(const Secret& text) {
    if (text.empty()) return invalid_input("没有可复制的内容");
    return copy_with_auto_clear(text);
}

// The code path reads the stored "totp_secret" and gives out only the code made from it, for the
// time of the call. An error still names the path that was asked for.
Result<Secret> SecretReveal::text_to_copy(const vault::OpenCredential& credential, const std::string& path) const {
    const bool wants_code = path == totp_code_path;
    auto stored = vault::credential_value_at_path(credential.value, wants_code ? "totp_secret" : path);
    if (!stored) return not_found("凭据「{}」的 {} 没有保存过值", credential.name, path);
    if (!wants_code) return std::move(*stored);
    const auto totp = TRY(vault::totp_from_secret(*stored));
    return Secret(totp.code_at(clock_.unix_seconds()).code);
}

Status SecretReveal::copy_with_auto_clear(const Secret& text) {
    TRY_OR(clipboard_.copy_secret_to_clipboard(text, clipboard_stay), custom_error("写入剪贴板失败: {}", error.text));
    return {};
}

}  // namespace tavik::maintenance
