/*
 * Merges the tools of all families into one list whose order comes from a fixed table of names,
 * not from the order in which the families are passed. `builtin_registry` flattens the families,
 * sorts the tools by their place in the table, refuses duplicates and then compares the table with
 * the tools. A list is returned only when each tool has a place and each place has either a tool
 * or an entry among the tools to come. A mismatch throws std::logic_error, so adding or removing a
 * tool means changing the table in step.
 */
#include "app/tool_registry.h"

#include <stdexcept>

namespace tavik::app {
namespace {

// A first start writes the capability rows in this order. Names of features yet to come keep their places.
// clang-format off
constexpr std::string_view registry_order[] = {
    "list_credentials", "get_credential_meta", "list_capabilities", "get_capability_detail",
    "credentials_for_capability", "list_expiring_credentials", "recent_audit_logs", "audit_search", "audit_stats",
    "gitee_release_list", "gitee_release_get", "gitcode_release_list", "gitcode_release_get", "git_issue_create",
    "git_issue_comment", "git_release_create", "git_release_delete", "git_repo_delete", "git_issue_update",
    "git_pr_create", "git_pr_merge", "git_repo_update", "git_file_get", "git_file_put", "git_file_delete",
    "git_repo_create", "git_issues_list", "git_repo_list", "git_repo_search", "git_repo_get", "git_user_info",
    "git_pulls_list", "git_commits_list", "git_branches_list", "git_tags_list", "credential_usage_stats",
    "credential_health_check", "policy_check_credential", "get_app_info", "list_mcp_tokens", "list_external_clients",
    "kill_switch_status", "list_mail", "search_mail", "read_mail", "send_mail", "http_request", "password_list",
    "password_search", "totp_generate", "password_copy_to_clipboard", "credential_show", "credential_import_from_file",
    "credential_compare_file", "credential_write_file", "workspace_register", "workspace_unregister", "workspace_list",
    "workspace_scan_roots", "workspace_status", "workspace_diff", "workspace_log", "workspace_stage",
    "workspace_commit", "workspace_push", "workspace_branches", "workspace_remotes", "workspace_read_file",
    "workspace_fetch", "workspace_pull", "workspace_branch_create", "workspace_push_tag", "workspace_branch_delete",
    "github_workflow_list", "github_runs_list", "github_run_get", "github_run_artifacts", "github_billing_actions",
    "github_workflow_dispatch", "github_run_jobs", "github_run_wait", "github_job_logs", "github_run_rerun",
    "github_rerun_failed_jobs", "github_run_cancel", "github_actions_enable", "github_workflow_permissions_set",
    "github_repo_variable_list", "github_repo_variable_set", "github_repo_variable_delete", "github_release_list",
    "github_release_get", "github_release_publish", "github_release_generate_notes", "github_release_asset_upload",
    "github_download_release_asset", "github_release_download_all", "github_download_artifact",
    "github_download_run_logs", "github_repo_secret_list", "github_repo_secret_set", "github_ref_get",
    "github_repo_update", "github_ref_create", "github_ref_delete", "github_repository_dispatch",
    "github_collaborator_add", "github_branch_protection_set", "github_deploy_key_add", "git_push", "git_clone",
    "gitee_repo_clear", "gitlab_repo_list", "gitlab_repo_search", "gitlab_repo_get", "gitlab_user_info",
    "gitlab_issues_list", "gitlab_pulls_list", "gitlab_commits_list", "gitlab_branches_list", "gitlab_tags_list",
    "gitlab_release_list", "gitlab_release_get", "gitlab_repo_create", "gitlab_repo_update", "gitlab_repo_delete",
    "gitlab_issue_create", "gitlab_issue_comment", "gitlab_issue_update", "gitlab_pr_create", "gitlab_pr_merge",
    "gitlab_release_create", "gitlab_release_delete", "gitlab_file_get", "gitlab_file_put", "gitlab_file_delete",
    "r2_bucket_list", "r2_object_list", "r2_object_head", "r2_object_upload", "r2_object_upload_batch",
    "r2_object_download", "r2_object_delete", "r2_object_copy", "r2_presign_get", "r2_presign_put", "cos_usage_stats",
    "cos_access_log_analyze", "codesign_import_from_dir", "codesign_push_apple_secrets",
    "codesign_push_windows_secrets", "codesign_materialize_local", "maven_deployment_status", "maven_artifact_exists",
    "maven_deployment_publish", "maven_deployment_drop", "maven_import_from_settings", "maven_settings_materialize",
    "crates_publish", "crates_info", "mqtt_subscribe_once", "mqtt_publish", "mqtt_latest_list", "mqtt_device_status",
    "mqtt_history", "share_pack_list", "share_contact_list", "share_identity_get", "file_lock_list",
    "share_pack_create", "share_contact_add", "file_lock_encrypt", "share_pack_forget",
};

// The tools of features yet to come. When one comes, it binds the summary of its kind that the gate keeps, and the
// review of the policies shows what it asks.
constexpr std::string_view tools_to_come[] = {
    "list_mail", "search_mail", "read_mail",
};
// clang-format on

auto place_of(const gate::Builtin& tool) {
    // The result is a pointer into the table, and pointers into one array compare by position, so
    // it serves directly as the sort key: "list_credentials" comes before "get_credential_meta"
    // because it stands first in the table.
    const auto place = std::ranges::find(registry_order, tool.name);
    // Without this, tools with unknown names would all get the end of the table as their place and
    // sort last unnoticed.
    if (place == std::end(registry_order)) throw std::logic_error(tool.name + " has no place in the registry");
    return place;
}

/// A name in the order that names nothing is a typo, or a tool that lost its family.
void check_every_place_is_taken(std::span<const gate::Builtin> tools) {
    // Exactly one of the two conditions must hold for each name. "read_mail" is among the tools to
    // come, so registering it throws until it is struck from there; "send_mail" is not, so a
    // registry without it throws as well.
    for (const auto name : registry_order) {
        const bool registered = std::ranges::find(tools, name, &gate::Builtin::name) != tools.end();
        const bool to_come = std::ranges::find(tools_to_come, name) != std::end(tools_to_come);
        if (registered && to_come)
            throw std::logic_error(std::string(name) + " has come: strike it from the tools to come");
        if (!registered && !to_come) throw std::logic_error(std::string(name) + " is neither registered nor to come");
    }
    // The loop above starts from the order and can't meet a name that stands only among the tools
    // to come. This one covers that side.
    for (const auto name : tools_to_come) {
        if (std::ranges::find(registry_order, name) == std::end(registry_order))
            throw std::logic_error(std::string(name) + " is to come but has no place in the registry");
    }
}

}  // namespace

// Takes the families by value, because their tools are moved out, not copied. An empty family adds
// nothing and does no harm.
std::vector<gate::Builtin> builtin_registry(std::vector<std::vector<gate::Builtin>> families) {
    std::vector<gate::Builtin> tools;
    for (auto& family : families) std::ranges::move(family, std::back_inserter(tools));
    // The sort isn't stable, but that doesn't matter: two tools share a place only when they share
    // a name, and such a pair is refused next.
    std::ranges::sort(tools, {}, place_of);
    // Equal names have equal places, so the sort has brought them side by side and comparing
    // neighbours is enough. Tools at places 3, 0 and 3 become 0, 3, 3, and the last two match.
    if (const auto twice = std::ranges::adjacent_find(tools, {}, &gate::Builtin::name); twice != tools.end()) {
        throw std::logic_error(twice->name + " is registered twice");
    }
    // This check asks only whether a name occurs at all, so a name registered twice would pass it.
    // That is why the duplicates are looked for separately.
    check_every_place_is_taken(tools);
    return tools;
}

}  // namespace tavik::app
