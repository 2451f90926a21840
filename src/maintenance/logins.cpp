#include "maintenance/logins.h"

#include <map>

#include "crypto/digest.h"
#include "maintenance/password_strength.h"
#include "vault/generic_password.h"

namespace tavik::maintenance {
namespace {

constexpr std::chrono::seconds max_password_age = std::chrono::days(365);

}  // namespace

Result<vault::TotpCode> Logins::totp_code(std::string_view id) const {
    const auto key = encryption_.vault_key();
    const auto row = TRY(rows_.by_id(id));
    if (!row) return not_found("凭据 {} 不存在", id);
    if (row->kind != vault::CredentialKind::GenericPassword)
        return invalid_input("仅 generic_password 类凭据支持 TOTP");

    const auto value = TRY(key.decrypt_credential_value(row->value));
    const auto login = TRY_OR(parse_json(value.expose()), invalid_input("凭据值不是合法 JSON，无法解析 totp_secret"));
    const Secret seed(string_at(login, "totp_secret").value_or(""));
    if (seed.empty()) return invalid_input("该凭据未配置 totp_secret");
    return TRY(vault::totp_from_secret(seed)).code_at(clock_.unix_seconds());
}

Result<PasswordHealth> Logins::password_health() {
    PasswordHealth health;
    for (const auto& item : TRY(examine_passwords())) {
        ++health.total;
        health.weak += item.weak;
        health.reused += item.reused;
        health.old += item.old;
        if (item.weak || item.reused || item.old) health.items.push_back(item);
    }
    audit_.record(
        {.capability_name = "builtin_password_health",
         .caller = "desktop",
         .input_summary =
             Json{{"total", health.total}, {"weak", health.weak}, {"reused", health.reused}, {"old", health.old}},
         .response_summary = "password_health"});
    return health;
}

Result<std::vector<HealthItem>> Logins::examine_passwords() const {
    const auto key = encryption_.vault_key();
    const int64_t changed_by = clock_.unix_seconds() - max_password_age.count();
    std::vector<HealthItem> items;
    std::map<std::string, size_t> first_with_digest;
    for (const auto& row : TRY(rows_.all())) {
        if (row.kind != vault::CredentialKind::GenericPassword) continue;
        const auto password = vault::password_of_value(key.decrypt_credential_value(row.value).value_or(Secret()));
        if (password.empty()) continue;

        const auto [first, is_new] = first_with_digest.try_emplace(crypto::sha256_hex(password.expose()), items.size());
        if (!is_new) items[first->second].reused = true;
        items.push_back({.id = row.id,
                         .weak = is_weak_password(password.expose()),
                         .reused = !is_new,
                         .old = row.updated_at < changed_by});
    }
    return items;
}

}  // namespace tavik::maintenance
