/*
 * Shows why a GitHub Actions job failed, as text and without writing a file. find_job settles on
 * one job, from its id or from a run. job_logs then puts together a head line with the failed
 * steps, the job's annotations and an excerpt of the log, in that order. A log that cannot be read
 * does not fail the call, because the parts before it may already hold the reason.
 */
#include "base/text.h"
#include "forges/github/jobs.h"
#include "forges/github/log_excerpt.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

struct JobLogsArgs : RepoArgs, LogView {
    std::optional<int64_t> job_id;
    std::optional<int64_t> run_id;
    std::optional<std::string> job;
};
TAVIK_RECORD(JobLogsArgs, credential_name, repo, job_id, run_id, (job, alias("job_name")), tail, grep, context)

struct ChosenJob {
    Json job;
    /// A further line, if other jobs failed too.
    std::string note;
};

/// With each job's id after `id_label`, unless that is empty.
std::string job_names(std::span<const Json> jobs, std::string_view id_label = {}) {
    std::vector<std::string> names;
    for (const auto& job : jobs) {
        names.push_back(fmt::format("「{}」", text_at(job, "name", "")));
        if (!id_label.empty()) names.back() += fmt::format("{}={}", id_label, number_at(job, "id"));
    }
    return join(names, "、");
}

Result<ChosenJob> job_by_name(const std::vector<Json>& jobs, const std::string& fragment) {
    // Filters a copy, because the not-found message still needs the full list of jobs.
    auto matching = jobs;
    // Both sides are lowered, so "MacOS" finds "build-macos".
    std::erase_if(matching,
                  [&](const Json& job) { return !contains(to_lower(text_at(job, "name", "")), to_lower(fragment)); });
    if (matching.empty()) return not_found("这个 run 里没有名字含「{}」的 job。现有：{}", fragment, job_names(jobs));
    if (matching.size() == 1) return ChosenJob{matching.front()};
    // Several matches are not guessed at; the message lists their ids, so the next call can name
    // one.
    return invalid_input("匹配到 {} 个 job，请用 job（名字片段）或 job_id 指定一个：{}", matching.size(),
                         job_names(matching, "id"));
}

Result<ChosenJob> first_failed_job(const std::vector<Json>& jobs) {
    // A run's only job is shown whatever its result, so it also works for a job that succeeded.
    if (jobs.size() == 1) return ChosenJob{jobs.front()};
    auto failed = jobs;
    std::erase_if(failed, std::not_fn(has_failed));
    if (failed.empty()) return not_found("这个 run 里没有失败的 job，请用 job 指定要看哪个。现有：{}", job_names(jobs));
    if (failed.size() == 1) return ChosenJob{failed.front()};
    // With 3 failed jobs the first is shown, and subspan(1) leaves the other 2 for the note, with
    // the ids needed to open them.
    return ChosenJob{failed.front(),
                     fmt::format("\n（这个 run 有 {} 个失败的 job，先显示第一个；其余：{}，传 job_id 看）",
                                 failed.size(), job_names(std::span(failed).subspan(1), "job_id"))};
}

// job_id wins over run_id, and job only matters together with run_id. A blank job counts as none
// and leads to the failed job.
Result<ChosenJob> find_job(Repo& repo, const JobLogsArgs& args) {
    if (args.job_id) {
        auto job = TRY(repo.get(fmt::format("/actions/jobs/{}", *args.job_id)));
        return ChosenJob{std::move(job)};
    }
    if (!args.run_id) return invalid_input("job_id 与 run_id 至少传一个");
    const auto jobs = TRY(jobs_of_run(repo, *args.run_id));
    const auto fragment = non_blank(args.job);
    return fragment ? job_by_name(jobs, *fragment) : first_failed_job(jobs);
}

std::string head_line(const Json& job) {
    auto text =
        fmt::format("job「{}」id={} {}", text_at(job, "name"), number_at(job, "id"), status_and_conclusion(job));
    std::vector<std::string> failed;
    for (const auto& step : elements(member(job, "steps"))) {
        // A step that timed out counts as failed too; cancelled and skipped steps are left out of
        // the line.
        if (!is_one_of(text_at(step, "conclusion"), {"failure", "timed_out"})) continue;
        failed.push_back(fmt::format("#{} {}", number_at(step, "number"), text_at(step, "name")));
    }
    if (!failed.empty()) text += "  失败的 step：" + join(failed, "、");
    if (const auto page = string_at(job, "html_url")) text += "\n  页面: " + *page;
    return text;
}

/// A log that broke off is a failure here, not an empty log.
Result<std::string> read_log(const GitHub& github, const Repo& repo, const std::string& path) {
    // The log is plain text while repo.get gives JSON, so the request is prepared here and sent
    // directly.
    const auto request = TRY(repo.prepare({.path = path}));
    auto response = TRY(github.forges.http.send(request));
    // Lines are picked out of it, and a secret that spans lines would come out in pieces.
    response.body = repo.quoter().mask(response.body);
    if (response.ok()) return std::move(response.body);
    // 404 gets its own message because GitHub also answers so while a job has no log yet; other
    // errors show the status and an excerpt of the body, which is masked by then.
    if (response.status != 404) return executor_failed("GitHub 返回 {}", repo.status_and_excerpt(response));
    return not_found(
        "这个 job 还没跑完（或日志已过期）—— job 结束后才能读；"
        "被取消且从没开始的 job 本来就没有日志，看上面的注解");
}

Result<ToolOutput> job_logs(const GitHub& github, ExecContext& call, const JobLogsArgs& args) {
    auto repo = TRY(github.open(call, args));
    // Set before find_job, so the longer limit already applies to looking up the job.
    repo.set_timeout(60s);
    const auto [job, note] = TRY(find_job(repo, args));
    // Read from the job itself, since a call that gave only run_id has no job id in its arguments.
    const auto id = number_at(job, "id");

    auto text = head_line(job) + note;
    // Goes ahead of the log because the message for a missing log sends the reader to the
    // annotations above it.
    if (const auto annotations = read_job_annotations(repo, id); !annotations.empty()) {
        text += fmt::format("\n注解（{} 条）：\n  {}", annotations.size(), join(annotations, "\n  "));
    }
    const auto path = fmt::format("/actions/jobs/{}/logs", id);
    // Kept as a result, without TRY, so that an error becomes a line of the text and the head line
    // and annotations are still returned.
    const auto log = read_log(github, repo, path);
    // Needed before log is used: a read that was cut off by cancelling would otherwise be reported
    // as an unreadable log.
    if (call.stop.stop_requested()) return cancelled();
    text += "\n\n" + (log ? excerpt_of_log(*log, args) : fmt::format("（日志读不到：{}）", log.error()));
    return repo.answer_as(repo.command_line("GET", path), text);
}

}  // namespace

// No field beyond the credential and repo is marked as required, since job_id or run_id will do;
// find_job refuses a call without either.
Builtin github_job_logs(const GitHub& github) {
    return {
        .name = "github_job_logs",
        .description =
            "直接读一个 GitHub Actions job 的日志（返回文本摘录，不落盘）和它的注解。"
            "**CI 失败要看原因时先用这个**，不必下载整个 run 的日志 zip：job 一结束就能读，不用等整个 run 跑完。"
            "传 job_id；或传 run_id，再用 job 指定名字片段（如「macos」），不传 job 则自动挑失败的那个。"
            "默认只返回报错前后的几十行；tail=N 看末尾 N 行；grep=关键词 按关键词搜（带上下文）。单次最多 400 行。"
            "注解里会写「没分到 runner / 超时 / 被取消」这类没有失败 step 时的真正原因。只读。",
        .input_schema = repo_schema(
            any_token,
            {
                {"job_id", property("integer",
                                    "job 的数字 id（github_run_jobs / github_run_wait 的结果里有）；与 run_id 二选一")},
                {"run_id", property("integer", "run 的数字 id；配合 job 挑其中一个 job")},
                {"job",
                 property("string",
                          "配合 run_id：job 名字片段（不区分大小写，如 \"macos\"、\"windows\"）；不传则挑失败的 job")},
                {"tail", property("integer", "只看末尾 N 行（最多 400）")},
                {"grep", property("string", "按关键词搜（不区分大小写），返回命中行及上下文")},
                {"context", property("integer", "grep 的上下文行数，默认 3")},
            }),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, job_logs),
    };
}

}  // namespace tavik::forges::github
