/*
 * Merges an opened bundle into the vault, item by item. Folders go first, because they fill the
 * map from bundled to stored folder ids that the credentials need; mail accounts go last, because
 * they look up their credential by name. Most failures become a line in the summary and the merge
 * goes on. A failed lookup of an existing credential is different: it ends the run with an error.
 */
#include "maintenance/backup/bundle_merge.h"

#include <set>

#include "base/random.h"
#include "base/text.h"

namespace tavik::maintenance {

Result<ImportSummary> BundleMerge::run(const BackupBundle& bundle) && {
    restore_folders(bundle.folders);
    for (const auto& entry : bundle.credentials) TRY(restore_credential(entry));
    restore_mail_accounts(bundle.mail_accounts);
    return std::move(summary_);
}

// In passes, since a child may be listed before its parent.
void BundleMerge::restore_folders(const std::vector<BackupFolder>& folders) {
    std::set<std::string> bundled;
    for (const auto& folder : folders) bundled.insert(folder.id);
    // A folder waits only for a parent that is in the bundle and not placed yet. One whose parent
    // isn't in the bundle is placed at once, without a parent.
    const auto awaits_parent = [&](const BackupFolder& folder) {
        return folder.parent_id && bundled.contains(*folder.parent_id) && !folder_ids_.contains(*folder.parent_id);
    };

    auto pending = folders;
    // Runs until a pass places nothing. With a child listed before its parent, the first pass
    // places the parent and leaves 1 of 2 pending, the second places the child, and a third finds
    // the list empty and stops.
    for (size_t before = 0; before != pending.size();) {
        before = pending.size();
        // The exchange empties pending before the loop, so folders can be put back into it while
        // the old list is walked.
        for (auto& folder : std::exchange(pending, {})) {
            if (awaits_parent(folder)) {
                pending.push_back(std::move(folder));
            } else {
                place_folder(folder);
            }
        }
    }
    // Left over are folders below one that failed, and folders that name each other as parent in a
    // circle.
    for (const auto& folder : pending) {
        summary_.errors.push_back(fmt::format("文件夹「{}」的上级没能还原，其中的凭据放在「未归类」", folder.name));
    }
}

// The id is recorded on success only. After a failure the folders below stay pending, and
// credentials in this folder map to none.
void BundleMerge::place_folder(const BackupFolder& folder) {
    const auto id = folders_.find_or_create({folder.name, map_backup_folder_id(folder.parent_id), folder.sort_order},
                                            summary_.folders_created);
    if (id) {
        folder_ids_[folder.id] = *id;
    } else {
        summary_.errors.push_back(
            fmt::format("文件夹「{}」还原失败，其中的凭据放在「未归类」: {}", folder.name, id.error()));
    }
}

// Gives the same answer for an item without a folder and for one whose folder wasn't restored: no
// folder.
std::optional<std::string> BundleMerge::map_backup_folder_id(const std::optional<std::string>& id) const {
    if (!id || !folder_ids_.contains(*id)) return std::nullopt;
    return folder_ids_.at(*id);
}

// A problem with the entry itself is counted and reported, and the result is still a success, so
// that run goes on with the next entry.
Status BundleMerge::restore_credential(const BackupCredential& entry) {
    const auto existing = TRY(rows_.by_name(entry.name));
    Status restored;
    // Has to come before the other branches, because row_for dereferences the parsed kind without
    // a test. An unknown kind therefore counts as failed even where the name exists and would be
    // skipped.
    if (!enum_from_name<vault::CredentialKind>(entry.kind)) {
        restored = custom_error("{}: 未知凭据类型 {}", entry.name, entry.kind);
    } else if (!existing) {
        restored = insert(entry, entry.name);
    } else if (options_.mode == DuplicateMode::Rename) {
        // With now at 1700000000, "mail" becomes "mail_imported_1700000000".
        restored = insert(entry, fmt::format("{}_imported_{}", entry.name, options_.now));
    } else if (options_.mode == DuplicateMode::Overwrite) {
        restored = overwrite(entry, *existing);
    } else {
        ++summary_.skipped;
    }
    if (!restored) {
        ++summary_.failed;
        summary_.errors.push_back(restored.error().text);
    }
    return {};
}

/// Without an id or a name.
Result<vault::CredentialRow> BundleMerge::row_for(const BackupCredential& entry) const {
    // An opened bundle holds the plain value, which is sealed again here with this vault's key.
    auto sealed = TRY_OR(key_.seal(entry.value.expose()), custom_error("{}: 加密失败 {}", entry.name, error));
    // An empty tag list is stored as none. Both times are the time of the merge, as the bundle
    // carries neither.
    const vault::CredentialMeta meta{.kind = *enum_from_name<vault::CredentialKind>(entry.kind),
                                     .account = entry.account,
                                     .remark = entry.remark,
                                     .tags = entry.tags && !entry.tags->empty() ? entry.tags : std::nullopt,
                                     .folder_id = map_backup_folder_id(entry.folder_id),
                                     .allowed_capabilities = entry.allowed_capabilities,
                                     .expires_at = entry.expires_at,
                                     .created_at = options_.now,
                                     .updated_at = options_.now};
    return vault::CredentialRow{meta, std::move(sealed)};
}

Status BundleMerge::insert(const BackupCredential& entry, std::string name) {
    auto row = TRY(row_for(entry));
    row.id = new_uuid();
    row.name = std::move(name);
    if (!row.remark) row.remark = fmt::format("从 {} 导入", options_.source);
    TRY_OR(rows_.insert(row), custom_error("{}: 入库失败 {}", row.name, error));
    // Counted before the history is restored: if that fails, the credential is still imported and
    // only an error line is added.
    ++summary_.imported;
    restore_history(entry, row);
    return {};
}

Status BundleMerge::overwrite(const BackupCredential& entry, const vault::CredentialRow& existing) {
    auto row = TRY(row_for(entry));
    // Keeping the stored id means that mail accounts, which refer to a credential by id, still
    // point to it.
    row.id = existing.id;
    row.name = existing.name;
    TRY_OR(rows_.update(row), custom_error("{}: 覆盖更新失败 {}", row.name, error));
    ++summary_.overwritten;
    restore_history(entry, row);
    if (!row.folder_id) return {};
    // The new content is already written at this point, so a failed move is reported without
    // counting the credential as failed.
    if (const auto moved = folders_.move_credential(row.id, row.folder_id); !moved) {
        summary_.errors.push_back(fmt::format("{}: 已覆盖，但挪进文件夹失败 {}", row.name, moved.error()));
    }
    return {};
}

void BundleMerge::restore_history(const BackupCredential& entry, const vault::CredentialRow& row) {
    if (entry.history.empty()) return;
    if (const auto added = add_unknown_passwords(entry.history, row.id); !added) {
        summary_.errors.push_back(fmt::format("{}: 已导入，但密码历史还原失败 {}", row.name, added.error()));
    }
}

Status BundleMerge::add_unknown_passwords(const std::vector<vault::PastPassword>& passwords,
                                          std::string_view credential_id) {
    const auto stored = TRY(history_.open_all(key_, credential_id));
    // Holds views into stored and passwords, which both outlive it.
    std::set<std::string_view> known;
    for (const auto& past : stored) known.insert(past.password.expose());

    std::vector<vault::PastPassword> unknown;
    for (const auto& past : passwords) {
        // Skips what the vault already has as well as repeats within the bundle, of which the
        // first one stays. This is why restoring the same backup twice doesn't double the history.
        if (!known.insert(past.password.expose()).second) continue;
        // Any source other than "restore" is stored as "edit", so no other text from a file gets
        // into the history.
        unknown.push_back({past.password, past.changed_at, past.source == "restore" ? "restore" : "edit"});
    }
    // The list is oldest first, so taking from its end keeps the newest. With two more unknown
    // entries than kept_entries, the first two are dropped. The minimum also keeps last() within
    // the size of the list.
    const size_t kept = std::min(unknown.size(), vault::PasswordHistory::kept_entries);
    for (const auto& past : std::span(unknown).last(kept)) TRY(history_.add(key_, credential_id, past));
    return {};
}

void BundleMerge::restore_mail_accounts(const std::vector<BackupMailAccount>& accounts) {
    // Addresses are compared in lower case, so "A@x" in the bundle matches a stored "a@x". A match
    // is left as it is in every duplicate mode and isn't counted as skipped.
    const auto stored = db_.query("SELECT email FROM mail_accounts", {},
                                  [](store::Row& row) { return to_lower(row.next<std::string>()); });
    for (const auto& account : accounts) {
        if (stored && is_one_of(to_lower(account.email), *stored)) continue;
        if (const auto inserted = insert_mail_account(account)) {
            ++summary_.mail_accounts;
        } else {
            summary_.errors.push_back(inserted.error().text);
        }
    }
}

Status BundleMerge::insert_mail_account(const BackupMailAccount& account) {
    // Finds credentials restored a moment ago as well as older ones. Without one the account isn't
    // inserted, as its row needs a credential id.
    const auto credential =
        TRY_OR(rows_.named(account.credential_name),
               custom_error("邮件账户 {} 的授权码凭据「{}」缺失，跳过", account.email, account.credential_name));
    // Parameter 12 fills both created_at and updated_at. The bundle carries no sort order, so each
    // account gets 0.
    const auto inserted = db_.execute(
        R"sql(
        INSERT INTO mail_accounts (id, email, display_name, credential_id, imap_host, imap_port, smtp_host, smtp_port,
                                   use_ssl, enabled, signature, sort_order, created_at, updated_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12, ?12))sql",
        {new_uuid(), account.email, account.display_name, credential.id, account.imap_host, account.imap_port,
         account.smtp_host, account.smtp_port, account.use_ssl, account.enabled, account.signature, options_.now});
    if (!inserted) return custom_error("邮件账户 {} 入库失败: {}", account.email, inserted.error());
    return {};
}

}  // namespace tavik::maintenance
