#pragma once

#include "gate/arguments.h"
#include "gate/summary/action_summary.h"

namespace tavik::gate {

/// The call that a summary describes. An argument that is missing shows as "?" unless a fallback is named.
struct SummarizedCall {
    std::string_view name;
    const Json& args;

    std::optional<std::string> given(std::string_view key) const { return json_arg_str(args, key); }
    std::string text(std::string_view key, std::string_view fallback = "?") const {
        return json_arg_str_or(args, key, fallback);
    }
    std::string first_of(std::initializer_list<std::string_view> keys) const {
        return json_arg_str(args, keys).value_or("?");
    }
    bool flag(std::string_view key, bool fallback = false) const { return json_arg_flag(args, key, fallback); }
    const std::vector<Json>& list(std::string_view key) const { return elements(member(args, key)); }
    /// The value as JSON text, whatever its type.
    std::string json_text(std::string_view key, std::string_view fallback) const {
        return has_member(args, key) ? dump_json(member(args, key)) : std::string(fallback);
    }
};

using Summarizer = ActionSummary (*)(const SummarizedCall& call);

/// A summary of the calls whose arguments `applies` accepts, and none of the others.
inline auto summary_when(bool (*applies)(const Json& args), Summarizer summarize) {
    return [applies, summarize](const SummarizedCall& call) -> std::optional<ActionSummary> {
        if (!applies(call.args)) return std::nullopt;
        return summarize(call);
    };
}

// Built from the arguments alone, so that they show no secret. Tools that do the same on several forges share one.
namespace summaries {

// Working copies and pushes
ActionSummary workspace_push(const SummarizedCall& call);
ActionSummary git_push(const SummarizedCall& call);
ActionSummary workspace_push_tag(const SummarizedCall& call);
ActionSummary workspace_commit(const SummarizedCall& call);
ActionSummary workspace_stage(const SummarizedCall& call);
ActionSummary workspace_branch_create(const SummarizedCall& call);
ActionSummary workspace_branch_delete(const SummarizedCall& call);
ActionSummary workspace_pull(const SummarizedCall& call);
ActionSummary workspace_fetch(const SummarizedCall& call);

// Forges
ActionSummary repo_clear(const SummarizedCall& call);
ActionSummary repo_delete(const SummarizedCall& call);
ActionSummary repo_going_public(const SummarizedCall& call);
ActionSummary release_delete(const SummarizedCall& call);
ActionSummary ref_delete(const SummarizedCall& call);
ActionSummary variable_delete(const SummarizedCall& call);
ActionSummary file_delete(const SummarizedCall& call);
ActionSummary secret_set(const SummarizedCall& call);
ActionSummary collaborator_add(const SummarizedCall& call);
ActionSummary deploy_key_add(const SummarizedCall& call);
ActionSummary branch_protection_set(const SummarizedCall& call);
ActionSummary actions_enable(const SummarizedCall& call);
ActionSummary workflow_permissions_set(const SummarizedCall& call);
ActionSummary release_create(const SummarizedCall& call);
ActionSummary issue_create(const SummarizedCall& call);
ActionSummary pr_create(const SummarizedCall& call);
ActionSummary file_put(const SummarizedCall& call);
ActionSummary repo_create(const SummarizedCall& call);
ActionSummary release_download_all(const SummarizedCall& call);

// Publishing and code signing
ActionSummary crates_publish(const SummarizedCall& call);
ActionSummary maven_deployment_publish(const SummarizedCall& call);
ActionSummary maven_deployment_drop(const SummarizedCall& call);
ActionSummary maven_settings_materialize(const SummarizedCall& call);
ActionSummary maven_import_from_settings(const SummarizedCall& call);
ActionSummary codesign_import_from_dir(const SummarizedCall& call);
ActionSummary codesign_materialize_local(const SummarizedCall& call);

// Object storage
ActionSummary object_delete(const SummarizedCall& call);
ActionSummary object_upload(const SummarizedCall& call);
ActionSummary object_upload_batch(const SummarizedCall& call);
ActionSummary object_download(const SummarizedCall& call);

// Credentials and the clipboard
ActionSummary password_copy(const SummarizedCall& call);
ActionSummary import_from_file(const SummarizedCall& call);
ActionSummary write_file(const SummarizedCall& call);
ActionSummary compare_file(const SummarizedCall& call);

// Outbound requests and messages
ActionSummary http_request(const SummarizedCall& call);
ActionSummary send_mail(const SummarizedCall& call);
ActionSummary mqtt_publish(const SummarizedCall& call);

// Share packs and file encryption
ActionSummary share_pack_create(const SummarizedCall& call);
ActionSummary share_contact_add(const SummarizedCall& call);
ActionSummary file_lock_encrypt(const SummarizedCall& call);
ActionSummary share_pack_forget(const SummarizedCall& call);

}  // namespace summaries

}  // namespace tavik::gate
