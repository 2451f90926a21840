#include "base/text.h"
#include "forges/github/tools.h"
#include "gate/confirm_public.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

constexpr std::string_view admin_token = "凭据 name（github_token，需仓库 admin）";

struct DeployKeyArgs : RepoArgs {
    std::string title;
    std::string key;
    std::optional<bool> read_only;
};
TAVIK_RECORD(DeployKeyArgs, credential_name, repo, title, key, read_only)

Result<ToolOutput> add_deploy_key(const GitHub& github, ExecContext& call, const DeployKeyArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (is_blank(args.title) || is_blank(args.key)) return invalid_input("title 和 key 不能为空");
    const bool read_only = args.read_only.value_or(true);

    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send(
        {"POST", "/keys", Json{{"title", trim(args.title)}, {"key", trim(args.key)}, {"read_only", read_only}}}));
    return repo.answer(
        fmt::format("✓ 部署公钥已添加\n  {}\n  标题: {} 只读: {}", repo.full_name, args.title, read_only),
        " title=" + args.title);
}

Builtin github_deploy_key_add(const GitHub& github) {
    return {
        .name = "github_deploy_key_add",
        .description =
            "给 GitHub 仓库添加部署公钥（deploy key）。默认只读；read_only=false 才允许推送。⚠️ 改动型，需要桌面端确认。",
        .input_schema = repo_schema(admin_token,
                                    {
                                        {"title", property("string", "key 标题")},
                                        {"key", property("string", "SSH 公钥内容（ssh-ed25519 ... 或 ssh-rsa ...）")},
                                        {"read_only", property("boolean", "是否只读（默认 true）")},
                                    },
                                    {"title", "key"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::deploy_key_add,
        .group = gate::tool_groups::github,
        .run = with_args(github, add_deploy_key),
    };
}

struct BranchProtArgs : RepoArgs {
    std::string branch;
    std::optional<bool> enforce_admins;
    std::optional<uint32_t> required_approving_review_count;
    std::optional<std::vector<std::string>> required_status_checks;
};
TAVIK_RECORD(BranchProtArgs, credential_name, repo, branch, enforce_admins, required_approving_review_count,
             required_status_checks)

Result<ToolOutput> protect_branch(const GitHub& github, ExecContext& call, const BranchProtArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto branch = trim(args.branch);
    if (!valid_git_ref(branch)) return invalid_input("branch 名含非法字符（仅 [A-Za-z0-9._/-]）");

    const bool enforce_admins = args.enforce_admins.value_or(true);
    const auto reviews = args.required_approving_review_count.value_or(0);
    auto checks = args.required_status_checks.value_or(std::vector<std::string>());
    const Json rules = {
        {"required_status_checks", checks.empty() ? Json() : Json{{"strict", true}, {"contexts", checks}}},
        {"enforce_admins", enforce_admins},
        {"required_pull_request_reviews", reviews == 0 ? Json() : Json{{"required_approving_review_count", reviews}}},
        {"restrictions", nullptr},
    };
    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send({"PUT", fmt::format("/branches/{}/protection", branch), rules}));

    std::ranges::transform(checks, checks.begin(), debug_quoted);
    return repo.answer_with_body(
        fmt::format("✓ 分支保护已设置\n  {} 分支 {}\n  enforce_admins={} 审批数={} status_checks=[{}]", repo.full_name,
                    branch, enforce_admins, reviews, join(checks, ", ")));
}

Builtin github_branch_protection_set(const GitHub& github) {
    return {
        .name = "github_branch_protection_set",
        .description =
            "为分支设置保护规则：强制管理员、要求 PR 审批数、要求通过的 status check。"
            "⚠️ 改动型，需要桌面端确认。注意：会覆盖该分支已有的保护配置。",
        .input_schema = repo_schema(
            admin_token,
            {
                {"branch", property("string", "要保护的分支名")},
                {"enforce_admins", property("boolean", "是否对管理员也强制（默认 true）")},
                {"required_approving_review_count",
                 property("integer", "要求的 PR 审批数；0 或不填=不要求 PR 审批", {{"minimum", 0}, {"maximum", 6}})},
                {"required_status_checks",
                 property("array", "要求通过的 status check 名称（如 CI job）", {{"items", typed("string")}})},
            },
            {"branch"}),
        .requires_confirm = true,
        .summary = gate::summaries::branch_protection_set,
        .group = gate::tool_groups::github,
        .run = with_args(github, protect_branch),
    };
}

struct CollabAddArgs : RepoArgs {
    std::string username;
    std::optional<std::string> permission;
};
TAVIK_RECORD(CollabAddArgs, credential_name, repo, username, permission)

constexpr std::array<std::string_view, 5> permissions = {"pull", "triage", "push", "maintain", "admin"};

Result<ToolOutput> add_collaborator(const GitHub& github, ExecContext& call, const CollabAddArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    const auto user = trim(args.username);
    if (!is_valid_github_owner(user)) return invalid_input("username 不合法（仅字母数字与连字符、不以 - 起止、≤39）");
    const auto permission = args.permission.value_or("push");
    if (!is_one_of(permission, permissions)) return invalid_input("权限非法: {}", permission);

    auto repo = TRY(github.open(call, args.credential_name, name));
    const auto response =
        TRY(repo.send({"PUT", fmt::format("/collaborators/{}", user), Json{{"permission", permission}}}));
    const auto* outcome = response.status == 201 ? "已发送邀请" : "已是协作者（权限已更新）";
    return repo.answer_with_body(
        fmt::format("✓ {}\n  {}\n  用户: {} 权限: {}", outcome, repo.full_name, user, permission));
}

Builtin github_collaborator_add(const GitHub& github) {
    return {
        .name = "github_collaborator_add",
        .description =
            "邀请/添加协作者到 GitHub 仓库，可指定权限（pull / triage / push / maintain / admin）。"
            "对方需接受邀请。⚠️ 改动型，需要桌面端确认。",
        .input_schema =
            repo_schema(admin_token,
                        {
                            {"username", property("string", "受邀用户名")},
                            {"permission", property("string", "权限（默认 push）", {{"enum", permissions}})},
                        },
                        {"username"}),
        .destructive = true,
        .requires_confirm = true,
        .summary = gate::summaries::collaborator_add,
        .group = gate::tool_groups::github,
        .run = with_args(github, add_collaborator),
    };
}

struct RepoDispatchArgs : RepoArgs {
    std::string event_type;
    std::optional<Json> client_payload;
};
TAVIK_RECORD(RepoDispatchArgs, credential_name, repo, event_type, client_payload)

Result<ToolOutput> dispatch_event(const GitHub& github, ExecContext& call, const RepoDispatchArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (is_blank(args.event_type)) return invalid_input("event_type 不能为空");
    Json event = {{"event_type", trim(args.event_type)}};
    put_given(event, "client_payload", args.client_payload);

    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send({"POST", "/dispatches", event}));
    return repo.answer_with_body(
        fmt::format("✓ 已发送 repository_dispatch\n  {}\n  event_type: {}", repo.full_name, args.event_type));
}

Builtin github_repository_dispatch(const GitHub& github) {
    return {
        .name = "github_repository_dispatch",
        .description =
            "发送 repository_dispatch 自定义事件触发 workflow（比 workflow_dispatch 更灵活，可带 client_payload）。"
            "目标 workflow 需声明 on: repository_dispatch 且 types 匹配 event_type。⚠️ 改动型，需要桌面端确认。",
        .input_schema =
            repo_schema("凭据 name（github_token，需 repo + workflow）",
                        {
                            {"event_type", property("string", "事件类型（与 workflow 的 types 匹配）")},
                            {"client_payload", property("object", "自定义 payload（可选，最多 10 个顶层键）")},
                        },
                        {"event_type"}),
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, dispatch_event),
    };
}

struct RepoUpdateArgs : RepoArgs {
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::optional<std::string> default_branch;
    std::optional<bool> is_private;
    std::optional<std::string> confirm_public;
    std::optional<bool> has_issues;
    std::optional<bool> has_wiki;
    std::optional<bool> has_projects;
    std::optional<bool> archived;
};
TAVIK_RECORD(RepoUpdateArgs, credential_name, repo, description, homepage, default_branch, (is_private, key("private")),
             confirm_public, has_issues, has_wiki, has_projects, archived)

Json settings_of(const RepoUpdateArgs& args) {
    auto settings = Json::object();
    put_given(settings, "description", args.description);
    put_given(settings, "homepage", args.homepage);
    put_given(settings, "default_branch", args.default_branch);
    put_given(settings, "private", args.is_private);
    put_given(settings, "has_issues", args.has_issues);
    put_given(settings, "has_wiki", args.has_wiki);
    put_given(settings, "has_projects", args.has_projects);
    put_given(settings, "archived", args.archived);
    return settings;
}

Result<ToolOutput> update_repo(const GitHub& github, ExecContext& call, const RepoUpdateArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (args.is_private == false) TRY(require_confirm_public(args.repo, args.confirm_public));
    const auto settings = settings_of(args);
    if (settings.empty()) return invalid_input("至少提供一个要修改的字段");

    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send({"PATCH", "", settings}));
    return repo.answer_with_body(
        fmt::format("✓ 仓库设置已更新\n  {}\n  改动字段: {}", repo.full_name, dump_json(settings)));
}

Builtin github_repo_update(const GitHub& github) {
    return {
        .name = "github_repo_update",
        .description =
            "修改 GitHub 仓库设置：描述 / 主页 / 默认分支 / 可见性 / issues·wiki·projects 开关 / 归档。"
            "只发送提供了的字段。⚠️ 改动型，需要桌面端确认。"
            "改为公开（private=false）须同时传 confirm_public=<owner/repo>，并经桌面端阻塞审批（不可「本会话不再询问」）；"
            "公开前请先确认仓库内无密钥 / .env / 证书等敏感文件。",
        .input_schema = repo_schema(
            admin_token,
            {
                {"description", property("string", "仓库描述")},
                {"homepage", property("string", "主页 URL")},
                {"default_branch", property("string", "默认分支名")},
                {"private",
                 property("boolean", "true=私有 / false=公开（须同时传 confirm_public，触发桌面端阻塞审批）")},
                {"confirm_public", confirm_public_property("repo（owner/repo）")},
                {"has_issues", typed("boolean")},
                {"has_wiki", typed("boolean")},
                {"has_projects", typed("boolean")},
                {"archived", property("boolean", "归档/取消归档")},
            }),
        .requires_confirm = true,
        .going_public = gate::GoingPublic{"repo", gate::turns_private_off},
        .exemptible = false,
        .summary = gate::summary_when(gate::turns_private_off, gate::summaries::repo_going_public),
        .group = gate::tool_groups::github,
        .run = with_args(github, update_repo),
    };
}

}  // namespace

std::vector<Builtin> administration_tools(const GitHub& github) {
    return {github_deploy_key_add(github), github_branch_protection_set(github), github_collaborator_add(github),
            github_repository_dispatch(github), github_repo_update(github)};
}

}  // namespace tavik::forges::github
