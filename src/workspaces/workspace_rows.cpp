/*
 * Reads and writes the vault_workspaces table, with values bound as parameters and not written
 * into the SQL. The lookups share one column list and add their own clause. Lookups by id or key
 * turn a missing row into a not-found error, while those by exact name or path return an empty
 * optional, so a caller can test whether either is taken.
 */
#include "workspaces/workspace_rows.h"

#include "vault/credential_rows.h"

namespace tavik::workspaces {
namespace {

// The trailing space lets a clause be appended directly. The columns must stay in step with the
// fields of WorkspaceRow.
constexpr std::string_view row_columns =
    "SELECT id, name, path, default_credential_id, remarks, created_at, updated_at, last_used_at "
    "FROM vault_workspaces ";

// A new kind of forge token has to be added here, or resolve_push_credential_id refuses it.
bool is_forge_token(vault::CredentialKind kind) {
    using enum vault::CredentialKind;
    return kind == GithubToken || kind == GiteeToken || kind == GitcodeToken || kind == GitlabToken;
}

}  // namespace

Result<std::vector<WorkspaceRow>> load_workspaces(store::Database& db) {
    return db.query<WorkspaceRow>(std::string(row_columns) + "ORDER BY updated_at DESC");
}

Result<WorkspaceRow> workspace_by_id(store::Database& db, std::string_view id) {
    auto row = TRY(db.query_one<WorkspaceRow>(std::string(row_columns) + "WHERE id = ?1", {std::string(id)}));
    if (!row) return not_found("工作区 {} 不存在", id);
    return std::move(*row);
}

Result<WorkspaceRow> workspace_by_id_or_name(store::Database& db, std::string_view key) {
    // The comparison id = ?1 is 1 for a match by id and 0 for one by name, so if one workspace's
    // name equals another's id, the id sorts first.
    auto row = TRY(db.query_one<WorkspaceRow>(
        std::string(row_columns) + "WHERE id = ?1 OR name = ?1 ORDER BY id = ?1 DESC", {std::string(key)}));
    if (!row) return not_found("工作区 {} 不存在（传 workspace_list 里的 id 或 name）", key);
    return std::move(*row);
}

Result<std::optional<WorkspaceRow>> workspace_named(store::Database& db, std::string_view name) {
    return db.query_one<WorkspaceRow>(std::string(row_columns) + "WHERE name = ?1", {std::string(name)});
}

Result<std::optional<WorkspaceRow>> workspace_at_path(store::Database& db, std::string_view path) {
    return db.query_one<WorkspaceRow>(std::string(row_columns) + "WHERE path = ?1", {std::string(path)});
}

Status insert_workspace_row(store::Database& db, const WorkspaceRow& row) {
    TRY(
        db.execute("INSERT INTO vault_workspaces (id, name, path, default_credential_id, remarks, created_at, "
                   "updated_at, last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   {row.id, row.name, row.path, row.default_credential_id, row.remarks, row.created_at, row.updated_at,
                    row.last_used_at}));
    return {};
}

// An unknown id gives false and not an error.
Result<bool> delete_workspace_row(store::Database& db, std::string_view id) {
    return TRY(db.execute("DELETE FROM vault_workspaces WHERE id = ?1", {std::string(id)})) > 0;
}

// An empty credential id clears the default. The new updated_at moves the row to the front of
// load_workspaces. An unknown id changes nothing and still succeeds, so callers check it first.
Status set_workspace_default_credential(store::Database& db, std::string_view id,
                                        const std::optional<std::string>& credential_id, int64_t now) {
    TRY(db.execute("UPDATE vault_workspaces SET default_credential_id = ?2, updated_at = ?3 WHERE id = ?1",
                   {std::string(id), credential_id, now}));
    return {};
}

// Leaves updated_at alone, so using a workspace doesn't reorder the list.
Status touch_workspace(store::Database& db, std::string_view id, int64_t now) {
    TRY(db.execute("UPDATE vault_workspaces SET last_used_at = ?2 WHERE id = ?1", {std::string(id), now}));
    return {};
}

Result<std::string> resolve_push_credential_id(store::Database& db, std::string_view name) {
    const auto credential = TRY(vault::CredentialRows(db).by_name(name));
    if (!credential) return not_found("凭据 {} 不存在", name);
    if (!is_forge_token(credential->kind)) {
        return invalid_input("凭据 {} 是 {}，不能用于推送（需要 github / gitee / gitcode / gitlab token）", name,
                             enum_name(credential->kind));
    }
    return credential->id;
}

}  // namespace tavik::workspaces
