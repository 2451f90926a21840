/*
 * Creates, changes and deletes GitLab projects. Each tool pairs a builder, which describes the
 * arguments and demands confirmation, with a function that checks them, opens a client and sends
 * one request. The checks come first, so arguments they reject cause no request. Making a project
 * more visible needs a consent argument on top of the confirmation.
 */
#include "base/text.h"
#include "forges/gitlab/groups.h"
#include "forges/gitlab/schemas.h"
#include "gate/confirm_public.h"

namespace tavik::forges::gitlab {
namespace {

// Builds on the account and not on a project, since the project doesn't exist yet. No namespace is
// sent, so GitLab creates it under the token's own user.
struct RepoCreateArgs : AccountArgs {
    std::string name;
    std::optional<std::string> description;
};
TAVIK_RECORD(RepoCreateArgs, credential_name, base_url, name, description)

struct RepoUpdateArgs : ProjectArgs {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> visibility;
    // Only checked here and not sent to GitLab; given alone, it doesn't count as a change.
    std::optional<std::string> confirm_public;
};
TAVIK_RECORD(RepoUpdateArgs, credential_name, base_url, project, name, description, visibility, confirm_public)

struct RepoDeleteArgs : ProjectArgs {
    std::string confirm_name;
};
TAVIK_RECORD(RepoDeleteArgs, credential_name, base_url, project, confirm_name)

Result<ToolOutput> create_project(const Forges& forges, ExecContext& call, const RepoCreateArgs& args) {
    // GitLab derives the project's path from its name when no path is sent, so the name must fit
    // in one path segment: `my app` and `group/app` are both refused.
    if (!is_path_name(args.name)) return invalid_input("项目名含非法字符或为空: {}（仅允许字母数字 + ._-）", args.name);
    auto account = TRY(open_account(forges, call, args));
    // Visibility is fixed, not an argument, so a caller can't create an open project and the
    // instance's default doesn't apply.
    const auto body =
        Json::object({{"name", args.name}, {"description", args.description.value_or("")}, {"visibility", "private"}});
    const auto project = TRY(account.fetch({"POST", "/projects", body}));
    // The project exists by now, so a reply without these fields still counts as success and gets
    // substitutes.
    return account.answer(fmt::format("✓ GitLab 私有项目创建成功\n  路径: {}\n  URL: {}",
                                      string_at(project, "path_with_namespace").value_or(args.name),
                                      string_at(project, "web_url").value_or("(unknown)")));
}

Builtin gitlab_repo_create(const Forges& forges) {
    return {
        .name = "gitlab_repo_create",
        .description =
            "在 GitLab 创建私有项目（强制 visibility=private，符合安全规范）。⚠️ 改动型，需要桌面端确认。",
        .input_schema = account_schema({{"name", text_property("项目名（建在当前账号命名空间下）")},
                                        {"description", text_property("项目描述（可选）")}},
                                       {"name"}),
        .requires_confirm = true,
        .summary = gate::summaries::repo_create,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, create_project)};
}

// `args.visibility` must be set, as it is read without a test. The folded value is returned for
// sending: ` Public ` becomes `public` and needs consent like any other spelling of it.
Result<std::string> confirmed_visibility(const RepoUpdateArgs& args) {
    // Folded exactly as the gate folds it, so that no spelling goes public unasked.
    const auto visibility = ascii_lower(trim(*args.visibility));
    if (!is_one_of(visibility, {"private", "internal", "public"})) {
        return invalid_input("visibility 只能是 private / internal / public，收到: {}", visibility);
    }
    // `internal` needs consent too, as it opens the project to other signed-in users of the
    // instance. The current visibility isn't looked up, so going from `public` to `internal` also
    // needs it.
    if (visibility != "private") TRY(gate::require_confirm_public(args.project, args.confirm_public));
    return visibility;
}

Result<ToolOutput> update_project(const Forges& forges, ExecContext& call, const RepoUpdateArgs& args) {
    auto changes = Json::object();
    put_given(changes, "name", args.name);
    put_given(changes, "description", args.description);
    if (args.visibility) changes["visibility"] = TRY(confirmed_visibility(args));
    // Fields not given are left out of the request, so GitLab keeps their values; with none given
    // there is nothing to send.
    if (changes.empty()) return invalid_input("至少需提供 name / description / visibility 之一");

    auto project = TRY(open_project(forges, call, args));
    const auto updated = TRY(project.fetch({"PUT", "", changes}));
    // `name` changes the title and not the path, so the given `project` still addresses the
    // project after a rename.
    return project.answer(
        fmt::format("✓ GitLab 项目已更新\n  {}\n  URL: {}", args.project, string_at(updated, "web_url").value_or("")));
}

// `exemptible` applies to the tool as a whole, so even a plain rename can't be exempted from
// confirmation. The gate's public check and the summary both depend on `widens_visibility`.
Builtin gitlab_repo_update(const Forges& forges) {
    return {
        .name = "gitlab_repo_update",
        .description =
            "更新 GitLab 项目设置（名称 / 描述 / 可见性）。⚠️ 改动型，需要桌面端确认。"
            "改为 public / internal 须同时传 confirm_public={project}，"
            "并经桌面端阻塞审批（不可「本会话不再询问」）；"
            "公开前请先确认项目内无密钥 / .env / 证书等敏感文件。",
        .input_schema = project_schema({
            {"name", text_property("新项目名（可选）")},
            {"description", text_property("新描述（可选）")},
            {"visibility",
             choice_property({"private", "internal", "public"},
                             "可见性（可选）。public / internal 须同时传 confirm_public，触发桌面端阻塞审批")},
            {"confirm_public", gate::confirm_public_property("project")},
        }),
        .requires_confirm = true,
        .going_public = gate::GoingPublic{"project", gate::widens_visibility},
        .exemptible = false,
        .summary = gate::summary_when(gate::widens_visibility, gate::summaries::repo_going_public),
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, update_project)};
}

Result<ToolOutput> delete_project(const Forges& forges, ExecContext& call, const RepoDeleteArgs& args) {
    // Compares the raw strings, before `open_project` trims: `a/b` followed by a space doesn't
    // match `a/b`, though both would address the same project.
    if (args.confirm_name != args.project) {
        return invalid_input("confirm_name 必须与 project 完全一致（防误删）；收到 project={} confirm_name={}",
                             debug_quoted(args.project), debug_quoted(args.confirm_name));
    }
    auto project = TRY(open_project(forges, call, args));
    // The empty path is the project itself. GitLab deletes in the background, so success means
    // that the request was accepted, not that the project is gone.
    TRY(project.send({"DELETE", ""}));
    return project.answer(
        fmt::format("💀 GitLab 项目删除已受理\n  {}\n  此操作不可撤销（部分实例为延迟删除/进回收站）", args.project));
}

Builtin gitlab_repo_delete(const Forges& forges) {
    return {
        .name = "gitlab_repo_delete",
        .description =
            "⚠️⚠️⚠️ 在 GitLab 永久删除整个项目（含 issue / MR / release / wiki）。"
            "强制要求 confirm_name 与 project 完全一致防误删。仅在用户明确要求时调用。",
        .input_schema = project_schema(
            {{"confirm_name", text_property("必须与 project 完全相同；防止误删（双重输入校验）")}}, {"confirm_name"}),
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::repo_delete,
        .group = gate::tool_groups::gitlab,
        .run = gate::with_args(forges, delete_project)};
}

}  // namespace

std::vector<Builtin> administration_tools(const Forges& forges) {
    return {gitlab_repo_create(forges), gitlab_repo_update(forges), gitlab_repo_delete(forges)};
}

}  // namespace tavik::forges::gitlab
