/*
 * Turns calls to the Git hosting tools into summaries. Each entry picks its wording and facts,
 * then goes through routine for medium risk or risky for high risk, and both of these work out the
 * repository line themselves. Repository creation and the bulk download build their summary
 * directly, because their target is formed differently. Whether the call is a GitLab one is
 * decided from the tool's name, and that choice selects the argument keys to read.
 */
#include "base/text.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"

// GitLab's tools name their arguments differently. An entry reads only keys that its tool acts on: any other would
// let an agent show the user a decoy.
namespace tavik::gate {
namespace {

bool is_gitlab(const SummarizedCall& call) {
    return call.name.starts_with("gitlab_");
}

// Finds the label in order of reliability: the tool's name, then the platform argument, then the
// credential's name. With none of them the target shows the repository alone.
std::optional<std::string> platform_label(const SummarizedCall& call) {
    constexpr std::pair<std::string_view, const char*> forges[] = {
        {"github", "GitHub"}, {"gitcode", "GitCode"}, {"gitee", "Gitee"}};

    if (is_gitlab(call)) return "GitLab";
    // "gitee_repo_delete" gives "gitee". A name without an underscore is kept whole, because
    // substr accepts npos as a length.
    const auto family = call.name.substr(0, call.name.find('_'));
    const auto platform = call.given("platform");
    for (const auto& [id, label] : forges) {
        // Tools of the "git" family serve several forges, so there the platform argument decides.
        // For a tool named after its forge the name decides, and a platform argument that says
        // otherwise does not change the label.
        if (family == "git" ? platform == id : family == id) return label;
    }
    // A platform outside the table is shown as the agent wrote it.
    if (platform) return platform;
    if (const auto credential = call.given("credential_name")) return "凭据 " + *credential;
    return std::nullopt;
}

std::string on_platform(const SummarizedCall& call, const std::string& repository) {
    const auto platform = platform_label(call);
    return platform ? fmt::format("{} · {}", *platform, repository) : repository;
}

std::string repo_target(const SummarizedCall& call) {
    return on_platform(call, is_gitlab(call) ? call.text("project", "(未知项目)") : call.text("repo", "(未知仓库)"));
}

// Leaves the consequence unset; an action that needs a warning goes through risky instead.
ActionSummary routine(const SummarizedCall& call, const char* verb, std::vector<SummaryFact> facts) {
    return {.verb = verb, .risk = Risk::Medium, .target = repo_target(call), .facts = std::move(facts)};
}

ActionSummary risky(const SummarizedCall& call, const char* verb, const char* consequence,
                    std::vector<SummaryFact> facts = {}) {
    // The values are positional, so they depend on the field order of ActionSummary: verb, risk,
    // consequence, target, facts.
    return {verb, Risk::High, consequence, repo_target(call), std::move(facts)};
}

std::vector<SummaryFact> file_facts(const SummarizedCall& call) {
    return {{"路径", call.text(is_gitlab(call) ? "file_path" : "path")}, {"分支", call.text("branch", "默认分支")}};
}

// A missing title shows as empty text here, not as "?".
SummaryFact title_fact(const SummarizedCall& call) {
    return {"标题", first_line_shortened(call.text("title", ""), 50)};
}

// Names where the secret comes from and does not read the value itself, so a plaintext secret
// stays out of the prompt. A credential takes precedence over a file, and plaintext is what
// remains when neither is given.
std::string secret_source(const SummarizedCall& call) {
    if (const auto credential = call.given("value_credential_name")) return "凭据 " + *credential;
    if (const auto file = call.given("value_from_file")) return "本地文件 " + ellipsize(*file, 80);
    return "明文 value";
}

// A tag under either key wins over the numeric id. With just release_id 42 the result is "id 42",
// and with neither it is "?".
std::string downloaded_release(const SummarizedCall& call) {
    if (auto tag = json_arg_str(call.args, {"tag", "tag_name"})) return *tag;
    const auto id = int_at(call.args, "release_id");
    return id ? fmt::format("id {}", *id) : "?";
}

}  // namespace

namespace summaries {

ActionSummary repo_clear(const SummarizedCall& call) {
    return risky(call, "清空仓库", "删光该仓库全部分支/提交/文件（仓库本身与公开/私有设置保留），不可逆");
}

ActionSummary repo_delete(const SummarizedCall& call) {
    return risky(call, "删除远程仓库", "整个仓库及其全部内容（代码 / issue / release）将被永久删除，不可逆");
}

ActionSummary repo_going_public(const SummarizedCall& call) {
    // Just GitLab has the internal level, so the argument is consulted for its tools alone.
    // "Internal" matches in any letter case; any other value, or a missing one, is shown as
    // public, the wider exposure.
    const bool internal = is_gitlab(call) && equals_ignoring_ascii_case(call.text("visibility"), "internal");
    const auto* visibility = internal ? "internal（实例内所有登录用户可见）" : "public（所有人可见）";
    return risky(call, "把仓库改为公开",
                 "仓库全部代码与提交历史将对外可见；一旦被克隆或索引无法收回。"
                 "请先确认历史里没有密钥 / .env / 证书等敏感文件",
                 {{"可见性", fmt::format("私有 → {}", visibility)}, {"确认名", call.text("confirm_public", "(未填)")}});
}

ActionSummary release_delete(const SummarizedCall& call) {
    // GitLab identifies a release by its tag, the others by an id. The id goes through json_text
    // because it may be a JSON number, which is then shown as written.
    const auto release = is_gitlab(call) ? SummaryFact{"标签", call.text("tag_name")}
                                         : SummaryFact{"Release ID", call.json_text("release_id", "?")};
    return risky(call, "删除 Release", "删除该 Release，不可逆", {release});
}

ActionSummary ref_delete(const SummarizedCall& call) {
    return risky(call, "删除 Git 引用（tag / 分支）", "从远端删除该 tag 或分支引用，不可逆（对应 Release 不受影响）",
                 {{"ref", call.first_of({"git_ref", "new_ref", "ref"})}});
}

ActionSummary variable_delete(const SummarizedCall& call) {
    return risky(call, "删除 CI 变量", "删除仓库的 Actions 变量", {{"变量名", call.text("name")}});
}

ActionSummary file_delete(const SummarizedCall& call) {
    return risky(call, "删除文件", "从仓库删除该文件（产生一次删除提交）", file_facts(call));
}

ActionSummary secret_set(const SummarizedCall& call) {
    return risky(call, "写入 CI 密钥", "向仓库写入 Actions Secret（敏感凭据外发到平台）",
                 {{"密钥名", call.text("secret_name")}, {"值来源", secret_source(call)}});
}

ActionSummary collaborator_add(const SummarizedCall& call) {
    // A missing permission is shown as "push", not as "?", so the user sees a concrete level of
    // access.
    return risky(call, "添加协作者", "授予他人对该仓库的访问 / 写入权限",
                 {{"用户", call.text("username")}, {"权限", call.text("permission", "push")}});
}

ActionSummary deploy_key_add(const SummarizedCall& call) {
    // A missing read_only counts as true and shows the key as read-only; an explicit false is
    // needed to show it as writable.
    return risky(call, "添加部署密钥", "为仓库添加 SSH 部署密钥",
                 {{"标题", call.text("title")}, {"权限", call.flag("read_only", true) ? "只读" : "可写"}});
}

ActionSummary branch_protection_set(const SummarizedCall& call) {
    return risky(call, "设置分支保护", "修改仓库分支保护规则（安全态变更）", {{"分支", call.text("branch")}});
}

ActionSummary actions_enable(const SummarizedCall& call) {
    return risky(call, "变更 Actions 开关", "修改仓库 GitHub Actions 启用状态");
}

ActionSummary workflow_permissions_set(const SummarizedCall& call) {
    return risky(call, "设置工作流权限", "修改 Actions 工作流默认权限（安全态变更）");
}

ActionSummary release_create(const SummarizedCall& call) {
    // The flag is ignored for GitLab, so a prerelease argument there cannot make a full release
    // look like a trial one.
    const bool prerelease = !is_gitlab(call) && call.flag("prerelease");
    return routine(call, "创建 Release",
                   {{"标签", call.text("tag_name")}, {"类型", prerelease ? "预发布" : "正式发布"}});
}

ActionSummary issue_create(const SummarizedCall& call) {
    return routine(call, "新建 Issue", {title_fact(call)});
}

ActionSummary pr_create(const SummarizedCall& call) {
    // Both ends of the request have other names on GitLab. They are shown as source → target, the
    // direction in which the changes flow.
    const auto head = call.text(is_gitlab(call) ? "source_branch" : "head");
    const auto base = call.text(is_gitlab(call) ? "target_branch" : "base");
    return routine(call, "新建 PR", {title_fact(call), {"分支", fmt::format("{} → {}", head, base)}});
}

ActionSummary file_put(const SummarizedCall& call) {
    return routine(call, "写入文件", file_facts(call));
}

ActionSummary repo_create(const SummarizedCall& call) {
    // The new repository is named by "name", not by the keys that repo_target reads, so the target
    // is put together here.
    return {.verb = "创建私有仓库", .risk = Risk::Medium, .target = on_platform(call, call.text("name"))};
}

// The platform is fixed text, so neither a platform argument nor a credential name can alter it.
ActionSummary release_download_all(const SummarizedCall& call) {
    return {.verb = "批量下载 release 产物",
            .risk = Risk::Low,
            .target = "GitHub · " + call.text("repo"),
            .facts = {{"release", downloaded_release(call)},
                      {"落盘到", ellipsize(call.first_of({"dest_dir", "local_dir"}), 80)}}};
}

}  // namespace summaries

}  // namespace tavik::gate
