/*
 * Builds the tools that work on one GitHub Actions run, found by its id: listing its jobs,
 * cancelling it, and rerunning all of it or just the failed jobs. Those that change the run come
 * from one table and share a handler, so a further operation of that kind needs only a new row.
 * Listing leaves the fetching and wording to the shared job functions and returns both text and
 * structured data.
 */
#include "forges/github/jobs.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

struct RunIdArgs : RepoArgs {
    int64_t run_id;
};
TAVIK_RECORD(RunIdArgs, credential_name, repo, run_id)

Json run_id_schema() {
    return repo_schema("引用的凭据 name（github_token，需 repo + workflow 权限）",
                       {{"run_id", property("integer", "workflow run 的数字 id")}}, {"run_id"});
}

// action is the last part of the request path, so cancel on run 42 posts to
// /actions/runs/42/cancel. done is the message shown once GitHub has accepted the request.
struct RunOperation {
    const char* name;
    std::string_view action;
    std::string_view done;
    const char* description;
};

constexpr RunOperation run_operations[] = {
    {"github_run_cancel", "cancel", "已请求取消",
     "取消一个正在运行的 GitHub Actions run。⚠️ 改动型，需要桌面端确认。"},
    {"github_rerun_failed_jobs", "rerun-failed-jobs", "已触发重跑失败 job",
     "只重跑某个 GitHub Actions run 里**失败、被取消或超时**的 job（及依赖它们的 job），已成功的不重跑。"
     "典型场景：CI 偶发失败；macOS job 被取消、没有任何失败 step（多半是没分到 runner）—— 只补跑它们，不必整体重跑。"
     "run 必须已经结束。⚠️ 改动型，需要桌面端确认。"},
    {"github_run_rerun", "rerun", "已触发整体重跑",
     "整体重跑一个 GitHub Actions run（所有 job 重来，包括已经成功的）。"
     "**只是部分 job 失败 / 被取消 / 超时时，用 github_rerun_failed_jobs**：只重跑那几个，省时间和 Actions 额度。"
     "⚠️ 改动型，需要桌面端确认。"},
};

// The handler captures both parameters by reference. operation must therefore be a row of the
// static table and not a temporary, and github must outlive the returned tool.
Builtin github_run_op(const GitHub& github, const RunOperation& operation) {
    return {
        .name = operation.name,
        .description = operation.description,
        .input_schema = run_id_schema(),
        .destructive = true,
        .requires_confirm = true,
        .group = gate::tool_groups::github,
        .run = [&](ExecContext& call, const Json& given) -> Result<ToolOutput> {
            const auto args = TRY(read_args<RunIdArgs>(call, given));
            auto repo = TRY(github.open(call, args));
            // Success means that GitHub has accepted the request; the cancelling or rerunning
            // itself goes on afterwards.
            TRY(repo.send({"POST", fmt::format("/actions/runs/{}/{}", args.run_id, operation.action)}));
            return repo.answer(fmt::format("✓ {}\n  仓库: {}\n  run: {}", operation.done, repo.full_name, args.run_id));
        },
    };
}

Result<ToolOutput> list_jobs(const GitHub& github, ExecContext& call, const RunIdArgs& args) {
    auto repo = TRY(github.open(call, args));
    const auto jobs = TRY(jobs_of_run(repo, args.run_id));
    const auto summary = summarize_run_jobs(args.run_id, jobs);
    auto output = repo.answer(summary.text);
    output.structured = summary.structured;
    return output;
}

Builtin github_run_jobs(const GitHub& github) {
    const auto step =
        object_schema({{"number", typed("integer")}, {"name", typed("string")}, {"conclusion", typed("string")}});
    // These fields mirror the entries that summarize_job builds, so a key changed there must
    // change here too. conclusion is nullable because an unfinished job has none yet.
    const auto job = object_schema({
        {"job_id", typed(nullable("integer"), {{"description", "传给 github_job_logs 的 job_id"}})},
        {"name", typed("string")},
        {"status", typed("string")},
        {"conclusion", typed(nullable("string"))},
        {"failed_steps", array_of(step)},
    });
    return {
        .name = "github_run_jobs",
        .description =
            "列出某个 GitHub Actions run 的所有 job 及其状态/结论；对失败的 job 额外列出失败的 step。"
            "**CI 失败时第一步用这个定位是哪个 job / step 挂了**。"
            "若所有 job 失败但无任何失败 step（quota_exhausted_suspect=true），"
            "会就地提示该账号 Actions 配额可能耗尽、建议换有额度的 GitHub 账号重推 tag。",
        .input_schema = run_id_schema(),
        .output_schema = object_schema(
            {
                {"count", typed("integer")},
                {"quota_exhausted_suspect",
                 property("boolean",
                          "true=所有 job 失败但无任何失败 step，疑似该账号 Actions 配额耗尽（换有额度账号重推）")},
                {"jobs", array_of(job)},
            },
            {"count", "jobs"}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, list_jobs),
    };
}

}  // namespace

std::vector<Builtin> run_control_tools(const GitHub& github) {
    std::vector tools = {github_run_jobs(github)};
    // operation must stay a reference to the table's row: a copy would end with each turn of the
    // loop and leave the captured reference dangling.
    for (const auto& operation : run_operations) tools.push_back(github_run_op(github, operation));
    return tools;
}

}  // namespace tavik::forges::github
