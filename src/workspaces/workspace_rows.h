#pragma once

#include "store/database.h"

// The table of registered working copies.
namespace tavik::workspaces {

struct WorkspaceRow {
    std::string id;
    std::string name;
    /// The working copy's folder, resolved when it was registered.
    std::string path;
    std::optional<std::string> default_credential_id;
    std::optional<std::string> remarks;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> last_used_at;
};
TAVIK_RECORD(WorkspaceRow, id, name, path, default_credential_id, remarks, created_at, updated_at, last_used_at)

/// Most recently changed first.
Result<std::vector<WorkspaceRow>> load_workspaces(store::Database& db);
Result<WorkspaceRow> workspace_by_id(store::Database& db, std::string_view id);
/// By id, else by name: how an agent names a workspace.
Result<WorkspaceRow> workspace_by_id_or_name(store::Database& db, std::string_view key);
Result<std::optional<WorkspaceRow>> workspace_named(store::Database& db, std::string_view name);
/// The workspace whose path is exactly this one.
Result<std::optional<WorkspaceRow>> workspace_at_path(store::Database& db, std::string_view path);

Status insert_workspace_row(store::Database& db, const WorkspaceRow& row);
/// Whether a row was deleted. The working copy is not touched.
Result<bool> delete_workspace_row(store::Database& db, std::string_view id);
Status set_workspace_default_credential(store::Database& db, std::string_view id,
                                        const std::optional<std::string>& credential_id, int64_t now);
Status touch_workspace(store::Database& db, std::string_view id, int64_t now);

/// The id of the forge token of that name.
Result<std::string> resolve_push_credential_id(store::Database& db, std::string_view name);

}  // namespace tavik::workspaces
