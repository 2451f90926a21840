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
extern const Summarizer workspace_push;
extern const Summarizer git_push;
extern const Summarizer workspace_push_tag;
extern const Summarizer workspace_commit;
extern const Summarizer workspace_stage;
extern const Summarizer workspace_branch_create;
extern const Summarizer workspace_branch_delete;
extern const Summarizer workspace_pull;
extern const Summarizer workspace_fetch;

// Forges
extern const Summarizer repo_clear;
extern const Summarizer repo_delete;
extern const Summarizer repo_going_public;
extern const Summarizer release_delete;
extern const Summarizer ref_delete;
extern const Summarizer variable_delete;
extern const Summarizer file_delete;
extern const Summarizer secret_set;
extern const Summarizer collaborator_add;
extern const Summarizer deploy_key_add;
extern const Summarizer branch_protection_set;
extern const Summarizer actions_enable;
extern const Summarizer workflow_permissions_set;
extern const Summarizer release_create;
extern const Summarizer issue_create;
extern const Summarizer pr_create;
extern const Summarizer file_put;
extern const Summarizer repo_create;
extern const Summarizer release_download_all;

// Publishing and code signing
extern const Summarizer crates_publish;
extern const Summarizer maven_deployment_publish;
extern const Summarizer maven_deployment_drop;
extern const Summarizer maven_settings_materialize;
extern const Summarizer maven_import_from_settings;
extern const Summarizer codesign_import_from_dir;
extern const Summarizer codesign_materialize_local;

// Object storage
extern const Summarizer object_delete;
extern const Summarizer object_upload;
extern const Summarizer object_upload_batch;
extern const Summarizer object_download;

// Credentials and the clipboard
extern const Summarizer password_copy;
extern const Summarizer import_from_file;
extern const Summarizer write_file;
extern const Summarizer compare_file;

// Outbound requests and messages
extern const Summarizer http_request;
extern const Summarizer send_mail;
extern const Summarizer mqtt_publish;

// Share packs and file encryption
extern const Summarizer share_pack_create;
extern const Summarizer share_contact_add;
extern const Summarizer file_lock_encrypt;
extern const Summarizer share_pack_forget;

}  // namespace summaries

}  // namespace tavik::gate
