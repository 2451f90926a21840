#include "gate/tiers.h"

#include "base/text.h"
#include "gate/arguments.h"

namespace tavik::gate {
namespace {

constexpr std::string_view destructive_tools[] = {
    "git_repo_delete",
    "gitlab_repo_delete",
    "gitee_repo_clear",
    "git_release_delete",
    "gitlab_release_delete",
    "github_repo_variable_delete",
    "workspace_branch_delete",
    "r2_object_delete",
    "github_collaborator_add",
    "github_deploy_key_add",
    "github_branch_protection_set",
    "github_actions_enable",
    "github_workflow_permissions_set",
    "password_copy_to_clipboard",
    "codesign_import_from_dir",
    "codesign_materialize_local",
    "credential_import_from_file",
    "credential_write_file",
    "maven_deployment_publish",
    "maven_deployment_drop",
    "maven_import_from_settings",
    "maven_settings_materialize",
    "crates_publish",
    "http_request",
    "send_mail",
    "mqtt_publish",
    "share_pack_create",
    "share_contact_add",
    "file_lock_encrypt",
    "share_pack_forget",
};

bool forces(const Json& args) {
    return json_arg_flag(args, "force");
}

bool forces_or_leases(const Json& args) {
    return forces(args) || json_arg_flag(args, "force_with_lease");
}

bool sends_local_file(const Json& args) {
    return json_arg_str(args, "value_from_file").has_value();
}

bool turns_private_off(const Json& args) {
    return bool_at(args, "private") == false;
}

bool widens_visibility(const Json& args) {
    return is_one_of(ascii_lower(json_arg_str_or(args, "visibility", "")), {"public", "internal"});
}

struct Escalation {
    std::string_view tool;
    bool (*applies)(const Json& args);
};

constexpr Escalation escalations[] = {
    {"git_push", forces_or_leases},
    {"workspace_push", forces_or_leases},
    {"workspace_push_tag", forces},
    {"github_repo_secret_set", sends_local_file},
    {"git_repo_update", turns_private_off},
    {"github_repo_update", turns_private_off},
    {"gitlab_repo_update", widens_visibility},
};

const Escalation* escalation_of(std::string_view name) {
    for (const auto& escalation : escalations) {
        if (escalation.tool == name) return &escalation;
    }
    return nullptr;
}

bool escalates(std::string_view name, const Json& args) {
    const auto* escalation = escalation_of(name);
    return escalation && escalation->applies(args);
}

}  // namespace

bool is_destructive_tool(std::string_view name) {
    return is_one_of(name, destructive_tools);
}

bool is_escalating_tool(std::string_view name) {
    return escalation_of(name) != nullptr;
}

bool makes_repository_public(std::string_view name, const Json& args) {
    return is_one_of(name, {"git_repo_update", "github_repo_update", "gitlab_repo_update"}) && escalates(name, args);
}

bool always_asks(const Capability& capability) {
    return capability.is_builtin ? is_destructive_tool(capability.name) : capability.require_confirm;
}

Tier static_tier(const Capability& capability, bool read_only) {
    if (always_asks(capability)) return Tier::Ask;
    return read_only ? Tier::Quiet : Tier::Notify;
}

Tier tier_of_call(const Capability& capability, bool read_only, const Json& args) {
    if (capability.is_builtin && escalates(capability.name, args)) return Tier::Ask;
    return static_tier(capability, read_only);
}

}  // namespace tavik::gate
