#include "vault/credentials.h"

#include "base/lists.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "vault/cargo_registry_profile.h"
#include "vault/http_auth.h"

namespace tavik::vault {
namespace {

using Kind = CredentialKind;

constexpr Logger logger{"tavik_lib::services::vault::credential"};

bool is_multi_field_kind(Kind kind) {
    return is_mergeable_kind(kind) || kind == Kind::MavenCentral || kind == Kind::CargoRegistry ||
           kind == Kind::MailOauth;
}

/// Works out what an edit makes of the stored value. `stored` is an error when that doesn't open, which must not
/// keep anyone from replacing it.
struct ValueEdit {
    const UpdateCredentialInput& input;
    Kind old_kind;
    const Result<Secret>& stored;

    Kind kind = input.kind.value_or(old_kind);
    bool same_kind = kind == old_kind;
    bool blank = !input.value || input.value->empty();

    /// Nothing when the value stays.
    Result<std::optional<Secret>> new_value() const {
        if (blank && !same_kind) TRY(check_kind_can_adopt_value());
        if (input.password_only) return TRY(with_new_password());
        if (input.keep_blank_secrets && same_kind && is_mergeable_kind(kind) &&
            (!blank || !input.clear_secrets.empty())) {
            const auto current = TRY(stored);
            return merge_blank_secrets(kind, current, blank ? current : *input.value, input.clear_secrets);
        }
        if (blank) return std::nullopt;
        if (same_kind && is_multi_field_kind(kind) && stored && value_as_object(*stored) &&
            !value_as_object(*input.value)) {
            return invalid_input("这是多字段凭据，不能用一串文本整份替换（其它字段会全部丢失），请用「编辑」逐项修改");
        }
        return input.value;
    }

    Status check_kind_can_adopt_value() const {
        if (kind == Kind::HttpAuth) return invalid_input("改为「多字段 HTTP 认证」类型时必须重新填写字段与注入方式");
        // The new kind's edit view would show the old kind's secret members to anyone, unverified.
        if (is_mergeable_kind(kind) && value_as_object(TRY(stored))) {
            return invalid_input("改为 {} 类型时必须重新填写凭据值", enum_name(kind));
        }
        return {};
    }

    Result<Secret> with_new_password() const {
        if (kind != Kind::GenericPassword || blank || !same_kind) {
            return invalid_input("「只换密码」仅适用于通用密码，且必须提供新密码");
        }
        auto object = value_as_object(TRY(stored)).value_or(Json::object());
        object["password"] = input.value->expose();
        return Secret(dump_json(object));
    }
};

void apply_details(CredentialRow& row, const UpdateCredentialInput& input) {
    if (input.kind) row.kind = *input.kind;
    if (input.account) row.account = input.account;
    if (input.remark) row.remark = input.remark;
    if (input.tags) row.tags = unless_empty(input.tags);
    if (input.expires_at) row.expires_at = *input.expires_at;
    if (input.allowed_capabilities) {
        row.allowed_capabilities = input.allowed_capabilities;
        row.allowed_capabilities_unreadable = false;
    }
}

}  // namespace

Status validate_credential_name(std::string_view name) {
    if (name.size() < 2 || name.size() > 64) return invalid_input("凭据名长度必须在 2-64 字符之间");
    if (!std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_'; })) {
        return invalid_input("凭据名只能包含小写字母、数字和下划线");
    }
    return {};
}

Status validate_credential_value(Kind kind, const Secret& value) {
    if (kind == Kind::HttpAuth) TRY(parse_http_auth_profile(value));
    if (kind == Kind::CargoRegistry) TRY(validate_cargo_registry_profile(TRY(parse_cargo_registry_profile(value))));
    return {};
}

Result<CredentialMeta> Credentials::create(const CreateCredentialInput& input) {
    // Asked in the same transaction as the write, so that no other change comes between the two.
    const auto key = encryption_.vault_key();
    bool new_kind = false;
    auto created = TRY(db_.transaction([&]() -> Result<CredentialMeta> {
        new_kind = !TRY(rows_.has_kind(input.kind));
        return create(key, input);
    }));
    // Only a kind that was not there changes what the gate switches on: a signal for each credential would cost a
    // look at the whole vault for each one.
    if (new_kind) kinds_changed.emit();
    return created;
}

Result<CredentialMeta> Credentials::create(const VaultKey& key, const CreateCredentialInput& input) {
    return db_.transaction([&]() -> Result<CredentialMeta> {
        TRY(validate_credential_name(input.name));
        if (TRY(rows_.by_name(input.name))) return invalid_input("凭据名 '{}' 已存在", input.name);
        if (input.value.empty()) return invalid_input("凭据值不能为空");
        TRY(validate_credential_value(input.kind, input.value));

        auto sealed = TRY(key.seal(input.value.expose()));
        const auto now = clock_.unix_seconds();
        const CredentialMeta meta{
            .id = new_uuid(),
            .name = input.name,
            .kind = input.kind,
            .account = input.account,
            .remark = input.remark,
            .tags = unless_empty(input.tags),
            .folder_id = input.folder_id,
            .allowed_capabilities = input.allowed_capabilities,
            .expires_at = input.expires_at,
            .created_at = now,
            .updated_at = now,
        };
        TRY(rows_.insert({meta, std::move(sealed)}));
        logger.info("凭据创建: id={} name={}", meta.id, meta.name);
        return meta;
    });
}

Result<CredentialMeta> Credentials::update(std::string_view id, const UpdateCredentialInput& input) {
    const auto key = encryption_.vault_key();
    std::optional<CredentialKind> old_kind;
    bool kinds_differ = false;
    auto updated = TRY(db_.transaction([&]() -> Result<CredentialMeta> {
        if (const auto before = TRY(rows_.by_id(id))) old_kind = before->kind;
        auto after = TRY(update(key, id, input));
        // A new kind of its own, or the last of its old kind gone, changes what the gate switches on.
        if (old_kind && *old_kind != after.kind) kinds_differ = true;
        return after;
    }));
    if (kinds_differ) kinds_changed.emit();
    edited.emit(updated.id);
    return updated;
}

Result<CredentialMeta> Credentials::update(const VaultKey& key, std::string_view id,
                                           const UpdateCredentialInput& input) {
    return db_.transaction([&]() -> Result<CredentialMeta> {
        auto row = TRY(rows_.by_id(id));
        if (!row) return not_found("凭据 {} 不存在", id);
        if (input.name && *input.name != row->name) TRY(rename(*row, *input.name));
        TRY(change_value(key, *row, input));
        apply_details(*row, input);
        row->updated_at = clock_.unix_seconds();

        TRY(rows_.update(*row));
        logger.info("凭据更新: id={} name={}", row->id, row->name);
        return CredentialMeta(std::move(*row));
    });
}

Status Credentials::rename(CredentialRow& row, const std::string& name) const {
    TRY(validate_credential_name(name));
    if (TRY(rows_.by_name(name))) return invalid_input("凭据名 '{}' 已被占用", name);
    row.name = name;
    return {};
}

Status Credentials::change_value(const VaultKey& key, CredentialRow& row, const UpdateCredentialInput& input) {
    const auto stored = key.decrypt_credential_value(row.value);
    const ValueEdit edit{input, row.kind, stored};
    const auto value = TRY(edit.new_value());
    if (!value) return {};

    TRY(validate_credential_value(edit.kind, *value));
    row.value = TRY(key.seal(value->expose()));
    if (stored && edit.same_kind && edit.kind == Kind::GenericPassword) {
        TRY(history_.record_change(key, row.id, *stored, *value, "edit"));
    }
    return {};
}

Status Credentials::remove(std::string_view id) {
    std::optional<CredentialRow> row;
    bool kind_left = false;
    TRY(db_.transaction([&]() -> Status {
        row = TRY(rows_.by_id(id));
        if (!TRY(rows_.remove(id))) return not_found("凭据 {} 不存在", id);
        kind_left = row && TRY(rows_.has_kind(row->kind));
        return {};
    }));
    logger.info("凭据已删除: id={}", id);
    if (!kind_left) kinds_changed.emit();
    if (row) removed.emit(row->id, row->kind);
    return {};
}

Result<CredentialEditView> Credentials::edit_view(std::string_view name) const {
    const auto key = encryption_.vault_key();
    const auto row = TRY(rows_.named(name));
    return edit_view_of(row.kind, TRY(key.decrypt_credential_value(row.value)));
}

}  // namespace tavik::vault
