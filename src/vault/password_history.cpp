/*
 * Keeps a credential's former passwords, each sealed in its own row, and can list, reveal and
 * restore them. A change enters through `record_change`, which passes the old password to `add` if
 * it is worth keeping, and `add` seals it and trims the history. `restore` takes the same path
 * inside a transaction that also updates the credential, so the value and its history change
 * together or not at all.
 */
#include "vault/password_history.h"

#include "base/log.h"
#include "base/random.h"
#include "vault/generic_password.h"
#include "vault/secret_members.h"

namespace tavik::vault {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::credential_history"};

// Replaces only the password member: {"username":"a","password":"x"} with "y" keeps the username.
// A value that isn't an object is itself the password, so it is replaced whole.
Secret with_password(const Secret& value, const Secret& password) {
    auto object = value_as_object(value);
    if (!object) return password;
    (*object)["password"] = password.expose();
    return Secret(dump_json(*object));
}

}  // namespace

Result<std::vector<HistoryMeta>> PasswordHistory::list(std::string_view credential_id) const {
    // `changed_at` counts whole seconds, so rowid decides between entries of the same second: the
    // later insert comes first.
    return db_.query<HistoryMeta>(R"sql(
        SELECT id, changed_at, source FROM vault_credential_history WHERE credential_id = ?1
        ORDER BY changed_at DESC, rowid DESC)sql",
                                  {credential_id});
}

Result<Secret> PasswordHistory::reveal(std::string_view history_id) const {
    const auto key = encryption_.vault_key();
    return key.decrypt_credential_value(TRY(load(history_id)).password);
}

Status PasswordHistory::restore(std::string_view history_id) {
    // One key serves the whole restore, for opening both old values and for sealing both new ones.
    const auto key = encryption_.vault_key();
    return db_.transaction([&]() -> Status {
        const auto entry = TRY(load(history_id));
        auto row = TRY(rows_.by_id(entry.credential_id));
        if (!row) return not_found("凭据不存在");
        if (row->kind != CredentialKind::GenericPassword) return invalid_input("只有通用密码有密码历史");

        const auto current = TRY(key.decrypt_credential_value(row->value));
        // Starts from the current value, so other members that were edited since the entry was
        // made stay as they are.
        const auto restored = with_password(current, TRY(key.decrypt_credential_value(entry.password)));
        row->value = TRY(key.seal(restored.expose()));
        row->updated_at = clock_.unix_seconds();

        // Removed first, so that the entry that takes its place pushes no other out of a full history.
        TRY(db_.execute("DELETE FROM vault_credential_history WHERE id = ?1", {history_id}));
        // With current password B and chosen entry A, the history loses A and gains B. If both are
        // the same, A's entry goes and nothing takes its place.
        TRY(record_change(key, row->id, current, restored, "restore"));
        TRY(rows_.update(*row));
        logger.info("凭据密码已恢复到历史版本: id={}", row->id);
        return {};
    });
}

Status PasswordHistory::record_change(const VaultKey& key, std::string_view credential_id, const Secret& old_value,
                                      const Secret& new_value, std::string_view source) {
    const auto old_password = password_of_value(old_value);
    // An empty password is nothing to go back to, and an equal one means that only other members
    // changed. Neither may use up one of the limited places.
    if (old_password.empty() || old_password == password_of_value(new_value)) return {};
    return add(key, credential_id, {old_password, clock_.unix_seconds(), std::string(source)});
}

Status PasswordHistory::add(const VaultKey& key, std::string_view credential_id, const PastPassword& past) {
    const auto [ciphertext, nonce] = TRY(key.seal(past.password.expose()));
    TRY(db_.execute(
        R"sql(
        INSERT INTO vault_credential_history (id, credential_id, value_encrypted, nonce, changed_at, source)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql",
        {new_uuid(), credential_id, store::Blob{ciphertext}, store::Blob{nonce}, past.changed_at, past.source}));
    // Runs after the insert, so the new row counts: the eleventh entry pushes out the oldest. A
    // row added with an older `changed_at` than the ten others is itself the one that goes.
    TRY(db_.execute(R"sql(
        DELETE FROM vault_credential_history WHERE credential_id = ?1 AND id NOT IN (
            SELECT id FROM vault_credential_history WHERE credential_id = ?1
            ORDER BY changed_at DESC, rowid DESC LIMIT ?2))sql",
                    {credential_id, kept_entries}));
    return {};
}

Result<std::vector<PastPassword>> PasswordHistory::open_all(const VaultKey& key, std::string_view credential_id) const {
    std::vector<PastPassword> passwords;
    for (const auto& entry : TRY(list(credential_id))) {
        // One entry that can't be loaded or opened fails the whole call, so the result has no
        // silent gaps.
        auto password = TRY(key.decrypt_credential_value(TRY(load(entry.id)).password));
        passwords.push_back({std::move(password), entry.changed_at, entry.source});
    }
    // Passing the result to `add` in this order gives later entries the higher rowid, which keeps
    // the order within one second.
    std::ranges::reverse(passwords);
    return passwords;
}

Result<PasswordHistory::Entry> PasswordHistory::load(std::string_view history_id) const {
    auto entry =
        TRY(db_.query_one("SELECT credential_id, value_encrypted, nonce FROM vault_credential_history WHERE id = ?1",
                          {history_id}, [](store::Row& row) {
                              // Braces evaluate from left to right, so the `next` calls follow the
                              // order of the selected columns.
                              return Entry{row.next<std::string>(), {row.next<std::string>(), row.next<std::string>()}};
                          }));
    if (!entry) return not_found("这条历史已不存在");
    return std::move(*entry);
}

}  // namespace tavik::vault
