#include "base/text.h"
#include "browser/passwords/matching.h"
#include "browser/passwords/page_scripts.h"
#include "browser/passwords/passwords.h"
#include "browser/windows.h"
#include "net/registrable_site.h"
#include "net/url.h"
#include "vault/credential_kind.h"
#include "vault/totp.h"

namespace tavik::browser {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser"};
constexpr size_t max_generated_characters = 256;

int64_t elapsed_ms(const Clock& clock, Duration started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count();
}

std::optional<Secret> account_of(const vault::CredentialRow& row) {
    if (!row.account) return std::nullopt;
    return Secret(*row.account);
}

/// Unicode scalar values, as a person counts characters.
size_t count_characters(std::string_view text) {
    return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

std::string_view field_name(FillTarget target) {
    switch (target) {
        case FillTarget::All:
            return "all";
        case FillTarget::Account:
            return "account";
        case FillTarget::Password:
            return "password";
        case FillTarget::Otp:
            return "otp";
    }
    return "all";
}

}  // namespace

Result<vault::CredentialRow> Passwords::fill_row(const std::string& cred_id, std::string_view missing_text,
                                                 std::string_view kind_text) {
    auto row = TRY(needs_.rows.by_id(cred_id));
    if (!row) return not_found("{}", missing_text);
    if (row->kind != vault::CredentialKind::GenericPassword) return invalid_input("{}", kind_text);
    return std::move(*row);
}

Result<vault::GenericPwValue> Passwords::open_value(const vault::CredentialRow& row) {
    const auto key = needs_.encryption.vault_key();
    const auto opened = TRY(key.decrypt_credential_value(row.value));
    return vault::parse_generic_password_value(opened);
}

void Passwords::audit_fill(std::string capability, std::vector<std::string> names, Json input, std::string response,
                           int64_t duration_ms) {
    needs_.audit.record({.capability_name = std::move(capability),
                         .credential_names = std::move(names),
                         .caller = "builtin-browser",
                         .input_summary = std::move(input),
                         .response_summary = std::move(response),
                         .status = store::AuditStatus::Success,
                         .duration_ms = duration_ms});
}

Status Passwords::insert_fill_audit(std::string capability, std::vector<std::string> names, Json input,
                                    std::string response) {
    return needs_.audit
        .insert_audit_log({.capability_name = std::move(capability),
                           .credential_names = std::move(names),
                           .caller = "builtin-browser",
                           .input_summary = std::move(input),
                           .response_summary = std::move(response),
                           .status = store::AuditStatus::Success})
        .map([](const std::string&) {});
}

void Passwords::audit_browser_fill(const std::string& capability, const std::string& credential,
                                   const std::string& domain, const std::string& env, Duration started) {
    audit_fill(capability, {credential}, Json{{"domain", domain}, {"env", env}}, "saved",
               elapsed_ms(needs_.clock, started));
}

/// The checks that `browser_fill` and `browser_fill_totp` share: what they fill, where, and for which site.
Result<Passwords::DirectFill> Passwords::prepare_direct_fill(const CallingWindow& caller, const std::string& cred_id,
                                                             bool allow_cross_env) {
    TRY(needs_.app_lock.require_app_unlocked());
    TRY(check_browser_window_label(caller));
    const auto started = needs_.clock.uptime();
    auto row = TRY(fill_row(cred_id, fmt::format("凭据 {} 不存在", cred_id), "仅支持填充通用密码"));
    const auto env = window_env(caller.label);
    const bool cross_env = TRY(bindings_.check(row.id, env, allow_cross_env));
    const auto page = active_tab_page(caller.label);
    if (!page) return custom_error("当前标签页没有网页");
    const auto address = needs_.pages.passwords().page_address(*page).value_or("");
    auto value = open_value(row);
    if (!value) return custom_error("凭据值解析失败: {}", value.error().message());
    auto site = TRY(check_fill_site(*value, address));
    return DirectFill{std::move(row), std::move(*value), *page, address, std::move(site), env, cross_env, started};
}

Status Passwords::fill(const CallingWindow& caller, const std::string& cred_id, bool allow_cross_env) {
    const auto subject = TRY(prepare_direct_fill(caller, cred_id, allow_cross_env));
    // The origin is checked in the page at the moment the script runs: a navigation since the site check gets
    // nothing.
    const auto script = fill_script(account_of(subject.row), subject.value.password);
    if (auto ran = run_guarded(subject.page, subject.address, script, true); !ran) {
        return custom_error("注入填充脚本失败: {}", ran.error().message());
    }
    audit_fill("builtin_browser_fill", {subject.row.name},
               Json{{"domain", subject.site}, {"env", subject.env}, {"cross_env", subject.cross_env}}, "filled",
               elapsed_ms(needs_.clock, subject.started));
    logger.info("[browser] 已填充凭据 {} 到 {}", subject.row.name, subject.site);
    return {};
}

Status Passwords::fill_totp(const CallingWindow& caller, const std::string& cred_id, bool allow_cross_env) {
    const auto subject = TRY(prepare_direct_fill(caller, cred_id, allow_cross_env));
    const auto& secret = subject.value.totp_secret;
    if (!secret || trim(secret->expose()).empty()) return invalid_input("这个账号没有设置两步验证密钥");
    auto generator = vault::totp_from_secret(*secret);
    if (!generator) return custom_error("生成动态码失败: {}", generator.error().message());
    const Secret code(generator->code_at(needs_.clock.unix_seconds()).code);
    if (auto ran = run_guarded(subject.page, subject.address, code_fill_script(code), true); !ran) {
        return custom_error("注入动态码失败: {}", ran.error().message());
    }
    audit_fill("builtin_browser_fill_totp", {subject.row.name},
               Json{{"domain", subject.site}, {"env", subject.env}, {"cross_env", subject.cross_env}}, "filled",
               elapsed_ms(needs_.clock, subject.started));
    logger.info("[browser] 已填入凭据 {} 的动态码到 {}", subject.row.name, subject.site);
    return {};
}

Status Passwords::fill_selected(const CallingWindow& caller, const FillRequest& request) {
    TRY(needs_.app_lock.require_app_unlocked());
    TRY(check_browser_window_label(caller));
    const auto tab =
        TRY(check_tab_identity(caller.label, request.tab_id, request.page_url, "活动标签已变化，请重新选择账号"));
    const auto row = TRY(fill_row(request.cred_id, "凭据不存在", "仅支持通用密码"));
    const bool cross_env = TRY(bindings_.check(row.id, window_env(caller.label), request.allow_cross_env));
    auto value = open_value(row);
    if (!value) return invalid_input("{}", value.error().message());
    const bool matched = credential_matches_page(*value, tab.address);
    if (!matched && !request.allow_other_site) TRY(check_fill_site(*value, tab.address));

    Secret script;
    switch (request.field) {
        case FillTarget::All:
            script = fill_script(account_of(row), value->password);
            break;
        case FillTarget::Account:
            if (!row.account || row.account->empty()) return invalid_input("没有保存用户名");
            script = fill_script(account_of(row), std::nullopt);
            break;
        case FillTarget::Password:
            script = fill_script(std::nullopt, value->password);
            break;
        case FillTarget::Otp: {
            if (!value->totp_secret) return invalid_input("没有设置两步验证密钥");
            const auto generator = TRY(vault::totp_from_secret(*value->totp_secret));
            script = code_fill_script(Secret(generator.code_at(needs_.clock.unix_seconds()).code));
            break;
        }
    }
    if (auto ran = run_guarded(tab.label, tab.address, script, false); !ran) {
        return custom_error("{}", ran.error().message());
    }
    if (request.associate && !matched) TRY(associate_origin(row, tab.address));
    const auto site = net::registrable_site(tab.address);
    return insert_fill_audit("builtin_browser_fill_selected", {row.name},
                             Json{{"domain", site ? Json(*site) : Json()},
                                  {"field", field_name(request.field)},
                                  {"cross_env", cross_env},
                                  {"other_site", !matched},
                                  {"associate", request.associate}},
                             "dispatched");
}

Status Passwords::associate_origin(const vault::CredentialRow& row, const std::string& address) {
    const auto origin = login_origin(address);
    if (!origin) return {};
    const auto bare = origin->substr(0, origin->size() - 1);
    const auto key = needs_.encryption.vault_key();
    const auto opened = TRY(key.decrypt_credential_value(row.value));
    auto value = parse_json(opened.expose());
    if (!value || !value->is_object()) return invalid_input("凭据值不是对象");
    auto urls = strings_at(*value, "urls");
    if (std::ranges::find(urls, bare) == urls.end()) urls.push_back(bare);
    (*value)["urls"] = urls;
    Secret stored(dump_json(*value));
    wipe_text_member(*value, "password");
    TRY(needs_.credentials.update(key, row.id, {.value = std::move(stored)}));
    return {};
}

Status Passwords::fill_generated(const CallingWindow& caller, const FillGeneratedRequest& request) {
    TRY(needs_.app_lock.require_app_unlocked());
    TRY(check_browser_window_label(caller));
    const auto characters = count_characters(request.value.expose());
    if (characters == 0 || characters > max_generated_characters) return invalid_input("要填入的内容为空或过长");
    const auto tab =
        TRY(check_tab_identity(caller.label, request.tab_id, request.page_url, "活动标签已变化，请重新打开生成器"));
    const bool username = request.field == FillGeneratedField::Username;
    const auto script = username ? fill_script(request.value, std::nullopt) : generated_fill_script(request.value);
    if (auto ran = run_guarded(tab.label, tab.address, script, false); !ran) {
        return custom_error("{}", ran.error().message());
    }
    const auto site = net::registrable_site(tab.address);
    return insert_fill_audit("builtin_browser_fill_generated", {},
                             Json{{"domain", site ? Json(*site) : Json()},
                                  {"field", username ? "username" : "password"},
                                  {"length", characters}},
                             "dispatched");
}

}  // namespace tavik::browser
