#include "base/text.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

constexpr std::string_view admin_token = "引用的凭据 name（github_token，需仓库 admin）";
constexpr std::array<std::string_view, 3> action_scopes = {"all", "local_only", "selected"};
constexpr std::array<std::string_view, 2> token_permissions = {"read", "write"};

struct ActionsEnableArgs : RepoArgs {
    bool enabled = true;
    std::optional<std::string> allowed_actions;
};
TAVIK_RECORD(ActionsEnableArgs, credential_name, repo, (enabled, defaulted), allowed_actions)

Result<ToolOutput> enable_actions(const GitHub& github, ExecContext& call, const ActionsEnableArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto allowed = args.allowed_actions.value_or(args.enabled ? "all" : "-");
    Json settings = {{"enabled", args.enabled}};
    if (args.enabled) {
        if (!is_one_of(allowed, action_scopes))
            return invalid_input("allowed_actions 只能是 all / local_only / selected，收到: {}", allowed);
        settings["allowed_actions"] = allowed;
    }
    TRY(repo.send({"PUT", "/actions/permissions", settings}));
    return repo.answer_with_body(fmt::format("✓ Actions 权限已设置\n  仓库: {}\n  enabled: {}\n  allowed_actions: {}",
                                             repo.full_name, args.enabled, allowed));
}

Builtin github_actions_enable(const GitHub& github) {
    return {
        .name = "github_actions_enable",
        .description =
            "启用（或禁用）仓库的 GitHub Actions，并设置允许的 action 范围（all / local_only / selected）。"
            "新建 CI 仓库时用来确保 Actions 已开启。⚠️ 改动型，需要桌面端确认。",
        .input_schema = repo_schema(
            admin_token,
            {
                {"enabled", property("boolean", "是否启用 Actions（默认 true）")},
                {"allowed_actions",
                 typed("string", {{"enum", action_scopes}, {"description", "允许的 action 范围（默认 all）"}})},
            }),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::actions_enable,
        .group = gate::tool_groups::github,
        .run = with_args(github, enable_actions),
    };
}

struct WfPermArgs : RepoArgs {
    std::string permission;
    std::optional<bool> can_approve_pull_request_reviews;
};
TAVIK_RECORD(WfPermArgs, credential_name, repo, permission, can_approve_pull_request_reviews)

Result<ToolOutput> set_workflow_permissions(const GitHub& github, ExecContext& call, const WfPermArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (!is_one_of(args.permission, token_permissions))
        return invalid_input("permission 只能是 read / write，收到: {}", args.permission);
    Json settings = {{"default_workflow_permissions", args.permission}};
    put_given(settings, "can_approve_pull_request_reviews", args.can_approve_pull_request_reviews);

    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send({"PUT", "/actions/permissions/workflow", settings}));
    auto text =
        fmt::format("✓ workflow 默认权限已设置\n  仓库: {}\n  GITHUB_TOKEN: {}", repo.full_name, args.permission);
    if (args.permission == "write") {
        text +=
            "\n  ⚠️ 已设为 write：该仓所有 workflow 的 GITHUB_TOKEN 默认可写代码/发 release"
            "（供应链安全降级，GitHub 官方默认是 read）。仅发布类 action 必需时才保留。";
    }
    return repo.answer_with_body(text);
}

Builtin github_workflow_permissions_set(const GitHub& github) {
    return {
        .name = "github_workflow_permissions_set",
        .description =
            "设置仓库内 workflow 的默认 GITHUB_TOKEN 权限（read / write）。"
            "很多发布类 action（如 softprops/action-gh-release 创建 release）需要 write。⚠️ 改动型，需要桌面端确认。",
        .input_schema =
            repo_schema(admin_token,
                        {
                            {"permission",
                             typed("string", {{"enum", token_permissions}, {"description", "GITHUB_TOKEN 默认权限"}})},
                            {"can_approve_pull_request_reviews", property("boolean", "可选：是否允许 Actions 审批 PR")},
                        },
                        {"permission"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::workflow_permissions_set,
        .group = gate::tool_groups::github,
        .run = with_args(github, set_workflow_permissions),
    };
}

Result<ToolOutput> list_variables(const GitHub& github, ExecContext& call, const RepoArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto variables = TRY(list_at(repo, "/actions/variables?per_page=100", "variables"));
    auto text = fmt::format("{} 共 {} 个变量：", repo.full_name, variables.size());
    for (const auto& variable : variables) {
        text += fmt::format("\n  {} = {} (updated={})", text_at(variable, "name"),
                            ellipsize(text_at(variable, "value", ""), 80), text_at(variable, "updated_at", ""));
    }
    if (variables.empty()) text += "\n  （没有配置变量）";
    return repo.answer(text);
}

Builtin github_repo_variable_list(const GitHub& github) {
    return {
        .name = "github_repo_variable_list",
        .description = "列出 GitHub 仓库的 Actions 变量（名称 + 值 + 更新时间）。变量是明文，值会一并返回。",
        .input_schema = repo_schema(any_token),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_variables),
    };
}

Result<std::string> variable_name(std::string_view given) {
    if (!check_actions_secret_name(trim(given)))
        return invalid_input("变量名不合法（仅 [A-Za-z0-9_]、非数字开头、非 GITHUB_ 前缀）");
    return std::string(trim(given));
}

struct VarSetArgs : RepoArgs {
    std::string name;
    std::string value;
};
TAVIK_RECORD(VarSetArgs, credential_name, repo, name, value)

Result<ToolOutput> set_variable(const GitHub& github, ExecContext& call, const VarSetArgs& args) {
    const auto repo_name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto name = TRY(variable_name(args.name));
    auto repo = TRY(github.open(call, args.credential_name, repo_name));
    const auto path = "/actions/variables/" + name;
    const bool exists = TRY(repo.exchange({.path = path})).ok();
    const Json variable = {{"name", name}, {"value", args.value}};
    TRY(exists ? repo.send({"PATCH", path, variable}) : repo.send({"POST", "/actions/variables", variable}));
    return repo.answer_with_body(fmt::format("✓ Actions 变量已{}\n  仓库: {}\n  {} = {}", exists ? "更新" : "新建",
                                             repo.full_name, name, args.value));
}

Builtin github_repo_variable_set(const GitHub& github) {
    return {
        .name = "github_repo_variable_set",
        .description =
            "设置/更新 GitHub 仓库的 Actions 变量（明文配置，workflow 里用 ${{ vars.NAME }} 读）。"
            "已存在则更新，不存在则创建（自动判断）。适合非敏感配置；敏感值请用 github_repo_secret_set。"
            "⚠️ 改动型，需要桌面端确认。",
        .input_schema = repo_schema("引用的凭据 name（github_token，需 repo 权限）",
                                    {
                                        {"name", property("string", "变量名（如 ANDROID_KEY_ALIAS）")},
                                        {"value", property("string", "变量值（明文）")},
                                    },
                                    {"name", "value"}),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, set_variable),
    };
}

struct VarDeleteArgs : RepoArgs {
    std::string name;
};
TAVIK_RECORD(VarDeleteArgs, credential_name, repo, name)

Result<ToolOutput> delete_variable(const GitHub& github, ExecContext& call, const VarDeleteArgs& args) {
    const auto repo_name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto name = TRY(variable_name(args.name));
    auto repo = TRY(github.open(call, args.credential_name, repo_name));
    TRY(repo.send({"DELETE", "/actions/variables/" + name}));
    return repo.answer(fmt::format("✓ 变量已删除\n  仓库: {}\n  变量: {}", repo.full_name, name));
}

Builtin github_repo_variable_delete(const GitHub& github) {
    return {
        .name = "github_repo_variable_delete",
        .description = "删除 GitHub 仓库的某个 Actions 变量。⚠️ 改动型，需要桌面端确认。",
        .input_schema = repo_schema(any_token, {{"name", property("string", "要删除的变量名")}}, {"name"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::variable_delete,
        .group = gate::tool_groups::github,
        .run = with_args(github, delete_variable),
    };
}

}  // namespace

std::vector<Builtin> actions_settings_tools(const GitHub& github) {
    return {github_actions_enable(github), github_workflow_permissions_set(github), github_repo_variable_list(github),
            github_repo_variable_set(github), github_repo_variable_delete(github)};
}

}  // namespace tavik::forges::github
