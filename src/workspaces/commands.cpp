/*
 * Binds command names to calls on the workspaces, the opener and the commit planner, and keeps no
 * state of its own. The names in braces match the lambda's parameters in order; a stop_token
 * parameter comes last and has no name there. Handlers that work on a copy here open it anew for
 * the call, and a failed open returns its error before the copy is asked anything. The lambdas
 * capture by reference, so the objects passed in must live as long as the table can run commands.
 */
#include "workspaces/commands.h"

namespace tavik::workspaces {
namespace {

using std::stop_token;
using std::string;

void register_registry_commands(CommandTable& table, const Workspaces& workspaces, platform::Opener& opener) {
    table.sync("vault_workspace_list", {}, [&] { return workspaces.list(); });
    table.async("vault_workspace_register", {"input"},
                [&](WorkspaceRegisterInput input) { return workspaces.register_workspace(input); });
    table.async("vault_workspace_init", {"path"}, [&](string path) { return workspaces.init(path); });
    table.sync("vault_workspace_unregister", {"id"}, [&](string id) { return workspaces.unregister(id); });
    table.async("vault_workspace_scan_roots", {"roots"},
                [&](std::vector<string> roots, stop_token stop) { return workspaces.scan_roots(roots, stop); });
    // The path opened is the one stored for the id, not one the page sends; an unknown id ends in
    // TRY, before the opener is reached.
    table.sync("vault_workspace_open_in_explorer", {"id"}, [&](string id) -> Status {
        const auto workspace = TRY(workspace_by_id(workspaces.needs().db, id));
        return opener.open_path(workspace.path);
    });
    // A missing name arrives as an empty optional, not as an empty string, so the callee can tell
    // the two apart.
    table.sync("vault_workspace_set_default_credential", {"workspaceId", "credentialName"},
               [&](string id, std::optional<string> name) { return workspaces.set_default_credential(id, name); });
}

void register_reading_commands(CommandTable& table, const Workspaces& workspaces) {
    table.async("vault_workspace_status", {"workspaceId"},
                [&](string id, stop_token stop) -> Result<WorkspaceStatusInfo> {
                    return TRY(workspaces.open(id, stop)).copy.status();
                });
    table.async("vault_workspace_diff", {"input"}, [&](WorkspaceDiffInput input, stop_token stop) -> Result<string> {
        // The mode is checked first, so a wrong one fails without opening the workspace.
        const auto mode = TRY(diff_mode_of(input.mode));
        return TRY(workspaces.open(input.workspace_id, stop))
            .copy.diff(mode, input.stat_only, input.paths.value_or(std::vector<string>{}));
    });
    table.async("vault_workspace_log", {"input"},
                [&](WorkspaceLogInput input, stop_token stop) -> Result<std::vector<WorkspaceLogEntry>> {
                    // A missing limit becomes 0, so log can't tell it from a 0 that the page sent.
                    return TRY(workspaces.open(input.workspace_id, stop)).copy.log(input.limit.value_or(0));
                });
    table.async("vault_workspace_changed_files", {"input"},
                [&](WorkspaceChangedFilesInput input, stop_token stop) -> Result<WorkspaceChangedFiles> {
                    return TRY(workspaces.open(input.workspace_id, stop)).copy.changed_files();
                });
    table.async("vault_workspace_file_pair", {"input"},
                [&](WorkspaceFilePairInput input, stop_token stop) -> Result<WorkspaceFilePair> {
                    return TRY(workspaces.open(input.workspace_id, stop)).copy.file_pair(input.path, input.base);
                });
    table.async("vault_workspace_remotes", {"workspaceId"},
                [&](string id, stop_token stop) -> Result<std::vector<WorkspaceRemoteInfo>> {
                    return TRY(workspaces.open(id, stop)).copy.remotes();
                });
}

void register_writing_commands(CommandTable& table, const Workspaces& workspaces) {
    table.async("vault_workspace_write_file", {"input"}, [&](WorkspaceWriteFileInput input, stop_token stop) -> Status {
        return TRY(workspaces.open(input.workspace_id, stop)).copy.write_file(input.path, input.content);
    });
    table.async("vault_workspace_commit_groups", {"input"},
                [&](WorkspaceCommitGroupsInput input, stop_token stop) -> Result<CommitGroupsResult> {
                    // Refused before the copy is opened: with no groups there is nothing to
                    // commit.
                    if (input.groups.empty()) return invalid_input("没有要提交的分组");
                    return TRY(workspaces.open(input.workspace_id, stop)).copy.commit_groups(input.groups);
                });
    // Unlike its neighbours, this handler opens no copy itself; the whole input goes to
    // push_targets together with the stop token.
    table.async("vault_workspace_push", {"input"},
                [&](WorkspacePushInput input, stop_token stop) { return workspaces.push_targets(input, stop); });
}

}  // namespace

void register_workspace_commands(CommandTable& table, const Workspaces& workspaces, platform::Opener& opener) {
    register_registry_commands(table, workspaces, opener);
    register_reading_commands(table, workspaces);
    register_writing_commands(table, workspaces);
}

// Kept apart from the workspace commands because it needs a CommitPlanner. A missing profile stays
// an empty optional, for which the planner sizes the prompt by the active profile.
void register_commit_planner_commands(CommandTable& table, const CommitPlanner& planner) {
    table.async(
        "vault_workspace_ai_commit_plan", {"workspaceId", "profileId"},
        [&](string id, std::optional<string> profile, stop_token stop) { return planner.plan(id, profile, stop); });
}

}  // namespace tavik::workspaces
