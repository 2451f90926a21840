/*
 * Provides the tools that list and start workflows, list and inspect their runs, and list the
 * artifacts of a run. Each handler opens the repository, makes one request and turns the JSON
 * reply into text, with a structured form as well for the two run queries. Those two share the
 * run's field set and a check for runs left in the queue, which turns a creation time into minutes
 * and, from ten minutes on, into a warning. Starting a workflow is the one action that changes
 * anything, so it checks its input before opening the repository and asks for confirmation.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/github/jobs.h"
#include "forges/github/tools.h"
#include "forges/paging.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

// Builds the common repository schema with a tool's own entries, then replaces the description of
// "repo" with one that spells out the owner/repo form. An entry named "repo" in own would be
// overwritten too.
Json actions_input_schema(const SchemaEntries& own = {}) {
    auto schema = repo_schema("引用的凭据 name（类型应为 github_token）", own);
    schema["properties"]["repo"] = property("string", "仓库 full_name（owner/repo 格式）");
    return schema;
}

// For fields that are null when no run is waiting, which differs from 0, a run queued less than a
// minute ago.
Json nullable_minutes(std::string_view description) {
    return typed(nullable("integer"), {{"description", description}});
}

// The number in the heading counts the entries received, not a total reported by GitHub. The id
// and the path printed here both lead to what github_workflow_dispatch accepts: the number itself,
// or the file name at the end of the path.
Result<ToolOutput> list_workflows(const GitHub& github, ExecContext& call, const RepoArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto workflows = TRY(list_at(repo, "/actions/workflows?per_page=100", "workflows"));
    auto text = fmt::format("{} 共 {} 个 workflow：", repo.full_name, workflows.size());
    for (const auto& workflow : workflows) {
        text += fmt::format("\n  id={} [{}] {} ({})", number_at(workflow, "id"), text_at(workflow, "state"),
                            text_at(workflow, "name"), text_at(workflow, "path"));
    }
    return repo.answer(text);
}

Builtin github_workflow_list(const GitHub& github) {
    return {
        .name = "github_workflow_list",
        .description =
            "列出 GitHub 仓库的所有 workflow（.github/workflows/*.yml）。返回每个 workflow 的 id / name / 文件路径 / 状态。"
            "触发 workflow_dispatch 前用它拿到 workflow 的 id 或文件名。",
        .input_schema = actions_input_schema(),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_workflows),
    };
}

// git_ref may also be sent as "ref"; the alias is declared in the record below and mentioned in
// the tool's schema.
struct DispatchArgs : RepoArgs {
    std::string workflow;
    std::string git_ref;
    // Passed on as given, without a check of its shape here; GitHub decides whether the workflow
    // accepts it.
    std::optional<Json> inputs;
};
TAVIK_RECORD(DispatchArgs, credential_name, repo, workflow, (git_ref, alias("ref")), inputs)

bool names_a_workflow(std::string_view text) {
    // The name becomes a segment of the request path, so separators and ".." must not get through,
    // or the request could reach another endpoint. "a/b.yml" and "a..yml" are both refused.
    if (!made_of_alnum(text, "-._") || text.size() > 128 || contains(text, "..")) return false;
    const auto lower = ascii_lower(text);
    // Either all digits, as in 12345, or a YAML file name in any case, such as Release.YML. A bare
    // "release" is refused, since it is neither an id nor a file name.
    return std::ranges::all_of(text, is_ascii_digit) || lower.ends_with(".yml") || lower.ends_with(".yaml");
}

// Parses and checks everything first, so bad input fails before the credential is used. The POST
// only asks for a run; its id is not part of the answer, which is why the text points to
// github_runs_list.
Result<ToolOutput> dispatch_workflow(const GitHub& github, ExecContext& call, const DispatchArgs& args) {
    const auto name = TRY(parse_owner_repo(args.repo, RepoRule::GitHub));
    if (is_blank(args.git_ref)) return invalid_input("git_ref 不能为空");
    // Surrounding blanks are removed before the check, and this trimmed form is what goes into the
    // path. The error below quotes the text as it was sent, which makes stray characters visible.
    const auto workflow = trim(args.workflow);
    if (!names_a_workflow(workflow)) {
        return invalid_input("workflow 必须是数字 id 或 *.yml/*.yaml 文件名（禁路径分隔与 ..）: {}",
                             debug_quoted(args.workflow));
    }
    Json event = {{"ref", trim(args.git_ref)}};
    // Added only when the caller gave inputs, so the body otherwise holds just the ref.
    put_given(event, "inputs", args.inputs);

    auto repo = TRY(github.open(call, args.credential_name, name));
    TRY(repo.send({.method = "POST",
                   .path = fmt::format("/actions/workflows/{}/dispatches", workflow),
                   .body = event,
                   .hint = "（确认 workflow 已声明 on: workflow_dispatch，且 ref 存在）"}));
    return repo.answer_with_body(fmt::format(
        "✓ 已触发 workflow_dispatch\n  仓库: {0}\n  workflow: {1}\n  ref: {2}\n"
        "  ⚠️ 将在 ref={2} 上以仓库 secrets 运行该分支的 workflow 代码——确认 ref 可信（非保护分支/fork 含未审代码有 PPE 风险）。\n"
        "  随后可用 github_runs_list 查看运行状态",
        repo.full_name, workflow, args.git_ref));
}

// Marked destructive and in need of confirmation because the started workflow runs code with the
// repository's secrets.
Builtin github_workflow_dispatch(const GitHub& github) {
    return {
        .name = "github_workflow_dispatch",
        .description =
            "手动触发 GitHub Actions 的 workflow_dispatch 事件。workflow 用数字 id 或文件名（如 release.yml）；"
            "git_ref 指定分支或 tag。⚠️ 改动型，需要桌面端确认。注意：目标 workflow 必须已声明 on: workflow_dispatch。",
        .input_schema = actions_input_schema({
            {"workflow", property("string", "workflow 数字 id 或文件名（如 release.yml）")},
            {"git_ref",
             property(
                 "string",
                 "运行所在的分支或 tag 裸名，如 master / v1.8.0（不带 heads/ 前缀）。参数名也可写 ref（同义别名）")},
            {"inputs", property("object", "workflow inputs（可选键值对）")},
        }),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, dispatch_workflow),
    };
}

// Minutes since a queued run was created; empty for a run in another status or without a readable
// creation time. The caller passes the current time in Unix seconds.
std::optional<int64_t> queued_minutes(const Json& run, int64_t now) {
    const auto created = parse_rfc3339(text_at(run, "created_at"));
    if (text_at(run, "status") != "queued" || !created) return std::nullopt;
    // Whole minutes, rounded towards zero: 599 seconds give 9 and 600 give 10. If the local clock
    // is 30 seconds behind GitHub's, the result is 0.
    const auto minutes = (now - *created) / 60;
    // A creation time a minute or more in the future means the clocks disagree, so no waiting time
    // is claimed.
    return minutes < 0 ? std::nullopt : std::optional(minutes);
}

bool is_stuck(std::optional<int64_t> minutes) {
    // An empty optional compares less than any number, so a run that is not queued is not stuck.
    // Ten minutes exactly already count.
    return minutes >= 10;
}

/// A further line for a run that is stuck; else nothing.
std::string queued_stuck_warning(std::optional<int64_t> minutes) {
    // Past this line minutes holds a value, so reading it below is valid.
    if (!is_stuck(minutes)) return "";
    return fmt::format(
        "\n⚠️ run 已排队 {} 分钟仍未分配到 runner。**「run 能被创建」不等于 Actions 可用**——"
        "免费额度耗尽 / 账号被限流时，run 照样会被建出来并停在 queued 直到作废，所以别据此判定「配额没问题、是别的原因」。"
        "下一步：① 换有额度的账号重推（`list_credentials(kind=github_token)` 看还有哪些号）；"
        "② 拿该账号**已跑完**的 run 调 `github_run_jobs`，看 quota_exhausted_suspect 佐证；"
        "③ 用 `github_billing_actions` 查用量时**必须显式传 year+month**——不传返回的是全年累计，"
        "拿它和每月免费额度比会得出错误结论。（若只是个别 run 短暂排队，属正常调度波动，继续等即可。）",
        *minutes);
}

// The keys must match run_schema(), as both tools promise that shape in their output schemas.
Json structured_run(const Json& run) {
    return {{"id", number_at(run, "id")},
            {"name", text_at(run, "name", "")},
            {"status", text_at(run, "status", "")},
            {"conclusion", member(run, "conclusion")},
            {"branch", text_at(run, "head_branch", "")},
            {"event", text_at(run, "event", "")},
            {"created_at", text_at(run, "created_at", "")}};
}

// Only the conclusion may be null; the text fields fall back to an empty string in structured_run.
Json run_schema() {
    return object_schema({{"id", typed("integer")},
                          {"name", typed("string")},
                          {"status", typed("string")},
                          {"conclusion", typed(nullable("string"))},
                          {"branch", typed("string")},
                          {"event", typed("string")},
                          {"created_at", typed("string")}});
}

struct RunsListArgs : RepoArgs {
    std::optional<std::string> branch;
    std::optional<std::string> status;
    // Ten when absent, and held to thirty by page_size in list_runs; the input schema states the
    // same limits.
    std::optional<uint32_t> per_page;
};
TAVIK_RECORD(RunsListArgs, credential_name, repo, branch, status, per_page)

Result<ToolOutput> list_runs(const GitHub& github, ExecContext& call, const RunsListArgs& args) {
    // Builds text and structured entries in one pass over the same list, so both keep the order in
    // which GitHub returned the runs.
    auto repo = TRY(github.open(call, args));
    const auto path = with_query(fmt::format("/actions/runs?per_page={}", page_size(args.per_page, 10, 30)),
                                 {{"branch", args.branch}, {"status", args.status}});
    const auto runs = TRY(list_at(repo, path, "workflow_runs"));

    auto text = fmt::format("{} 最近 {} 条 run（branch={} status={}）：", repo.full_name, runs.size(),
                            args.branch.value_or("-"), args.status.value_or("-"));
    auto entries = Json::array();
    // Empty until a queued run is seen, which later becomes null in the structured output.
    std::optional<int64_t> longest_queued;
    // Read once, so that all runs are measured against the same moment.
    const auto now = github.clock.unix_seconds();
    for (const auto& run : runs) {
        text += fmt::format("\n  id={} {} {} branch={} event={} created={}", number_at(run, "id"),
                            status_and_conclusion(run), ellipsize(text_at(run, "name"), 40),
                            text_at(run, "head_branch"), text_at(run, "event"), text_at(run, "created_at", ""));
        entries.push_back(structured_run(run));
        // std::max works on the optionals because an empty one ranks below any value: empty, 3,
        // empty and 12 give 12, and runs that are not queued change nothing.
        longest_queued = std::max(longest_queued, queued_minutes(run, now));
    }
    if (runs.empty()) text += "\n  （没有匹配的 run）";

    // One warning for the whole list, about the longest wait; it is empty text when that is under
    // ten minutes.
    auto output = repo.answer(text + queued_stuck_warning(longest_queued));
    output.structured = Json{{"count", runs.size()},
                             {"queued_stuck_suspect", is_stuck(longest_queued)},
                             {"max_queued_minutes", to_json(longest_queued)},
                             {"runs", entries}};
    return output;
}

// Only count and runs are required in the output; the two queue fields are always filled by
// list_runs, the minutes possibly with null.
Builtin github_runs_list(const GitHub& github) {
    return {
        .name = "github_runs_list",
        .description =
            "列出 GitHub Actions 的 workflow run（可按分支/tag 和状态过滤）。"
            "**轮询 CI 状态用这个**：每条返回 run id / 名称 / status / conclusion / 分支 / 触发事件 / 创建时间。"
            "典型用法：branch 传你刚推的 tag 名（如 v1.12.0），看构建是否完成。",
        .input_schema = actions_input_schema({
            {"branch", property("string", "按分支或 tag 名过滤（如 v1.12.0）")},
            {"status", property("string", "按状态过滤：queued / in_progress / completed / success / failure")},
            {"per_page", typed("integer", {{"minimum", 1}, {"maximum", 30}, {"description", "返回条数，默认 10"}})},
        }),
        .output_schema = object_schema(
            {
                {"count", typed("integer")},
                {"queued_stuck_suspect",
                 property("boolean",
                          "有 run 排队超过 10 分钟仍未分配 runner。true 时优先怀疑额度耗尽/账号受限——"
                          "run 能被创建不代表 Actions 可用，额度用尽时 run 照样建出来并卡在 queued")},
                {"max_queued_minutes",
                 nullable_minutes("本批 run 中停在 queued 最久的分钟数；无 queued 状态的 run 时为 null")},
                {"runs", array_of(run_schema())},
            },
            {"count", "runs"}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_runs),
    };
}

// Shared by the tools that look at one run and at its artifacts.
struct RunGetArgs : RepoArgs {
    uint64_t run_id;
};
TAVIK_RECORD(RunGetArgs, credential_name, repo, run_id)

Result<ToolOutput> get_run(const GitHub& github, ExecContext& call, const RunGetArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto run = TRY(repo.get(fmt::format("/actions/runs/{}", args.run_id)));
    // Worked out once and used for both the warning text and the structured fields, so the two
    // cannot disagree.
    const auto queued = queued_minutes(run, github.clock.unix_seconds());
    auto output = repo.answer(fmt::format(
        "{}\n{} run id={}\n  名称: {}\n  status: {}  conclusion: {}\n  分支/ref: {}  事件: {}\n  创建: {}  更新: {}\n  页面: {}{}",
        repo.full_name, conclusion_mark(run), number_at(run, "id"), text_at(run, "name"), text_at(run, "status"),
        text_at(run, "conclusion", "-"), text_at(run, "head_branch"), text_at(run, "event"),
        text_at(run, "created_at", ""), text_at(run, "updated_at", ""), text_at(run, "html_url", ""),
        queued_stuck_warning(queued)));

    // emplace returns a reference to the object now inside output, so the edits below change the
    // answer itself.
    auto& structured = output.structured.emplace(structured_run(run));
    // The name appears in the text only. github_run_get erases it from the schema as well, and the
    // two must stay in step.
    structured.erase("name");
    structured["queued_stuck_suspect"] = is_stuck(queued);
    structured["queued_minutes"] = to_json(queued);
    return output;
}

// Derives its output schema from run_schema(): drops the name, adds the two queue fields and sets
// the required list anew. Any key added to structured_run() therefore has to be added to
// run_schema() for both tools.
Builtin github_run_get(const GitHub& github) {
    auto output_schema = run_schema();
    auto& properties = output_schema["properties"];
    properties.erase("name");
    properties["queued_stuck_suspect"] = property("boolean",
                                                  "排队超过 10 分钟仍未分配 runner。true 时优先怀疑额度耗尽/账号受限，"
                                                  "别因为「run 已创建」就把配额排除在嫌疑之外");
    properties["queued_minutes"] = nullable_minutes("已在 queued 停留的分钟数；非 queued 时为 null");
    // Replaces whatever list the shared schema brought along, so that the erased name cannot be
    // left in it.
    output_schema["required"] = Json::array({"id", "status"});
    return {
        .name = "github_run_get",
        .description =
            "查询单个 GitHub Actions run 的详细状态（按 run id）。"
            "返回 status / conclusion / 分支 / 触发事件 / 页面 URL，以及失败时的提示。",
        .input_schema =
            actions_input_schema({{"run_id", property("integer", "workflow run 的数字 id（来自 github_runs_list）")}}),
        .output_schema = output_schema,
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, get_run),
    };
}

// Lists expired artifacts too and marks them, so the caller can tell before trying a download. The
// id printed is the one that github_download_artifact takes.
Result<ToolOutput> list_artifacts(const GitHub& github, ExecContext& call, const RunGetArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto artifacts =
        TRY(list_at(repo, fmt::format("/actions/runs/{}/artifacts?per_page=100", args.run_id), "artifacts"));
    auto text = fmt::format("run {} 共 {} 个 artifact：", args.run_id, artifacts.size());
    for (const auto& artifact : artifacts) {
        text += fmt::format("\n  id={} {} ({:.2f} MB){}", number_at(artifact, "id"), text_at(artifact, "name"),
                            megabytes(number_at(artifact, "size_in_bytes")),
                            bool_at(artifact, "expired") == true ? " [已过期]" : "");
    }
    return repo.answer(text);
}

Builtin github_run_artifacts(const GitHub& github) {
    return {
        .name = "github_run_artifacts",
        .description =
            "列出某个 GitHub Actions run 产出的 artifact（id / 名称 / 大小 / 是否过期）。"
            "拿到 artifact id 后用 github_download_artifact 下载 zip。",
        .input_schema = actions_input_schema({{"run_id", property("integer", "workflow run 的数字 id")}}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_artifacts),
    };
}

}  // namespace

// A tool defined above is offered only if it is listed here. github_run_wait has its own entry
// point and is not part of this list.
std::vector<Builtin> run_tools(const GitHub& github) {
    return {github_workflow_list(github), github_workflow_dispatch(github), github_runs_list(github),
            github_run_get(github), github_run_artifacts(github)};
}

}  // namespace tavik::forges::github
