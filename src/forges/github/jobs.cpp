/*
 * Turns the JSON of runs, jobs, steps and annotations into the texts and structured entries that
 * tools answer with. The predicates read nothing but the status and conclusion fields, so the same
 * ones serve for jobs and steps. summarize_run_jobs has summarize_job describe one job at a time,
 * joins the results, and then looks at the whole list for signs of an exhausted quota. Summarizing
 * makes no requests; those belong to the two functions that take a Repo.
 */
#include "forges/github/jobs.h"

#include "base/text.h"

namespace tavik::forges::github {
namespace {

constexpr std::string_view quota_hint =
    "⚠️ 所有 job 都失败、却没有任何失败的 step（job 没分到 runner）—— 这是 GitHub Actions 配额耗尽的典型指纹"
    "（该账号本月免费分钟用尽时，job 整体标失败但不执行任何 step）。换有额度的账号重发："
    "① 用 list_credentials(kind=github_token) 查看金库里其它可用的 GitHub 账号；"
    "② 把仓库 owner 与推送凭据都换成有额度的账号、重推 tag 触发 CI；"
    "③ github_billing_actions 可旁证，但注意免费账号配额耗尽时 GitHub 直接拒绝调度、不计费，净费用可能仍为 0。"
    "（若只是个别 step 失败 / 部分平台成功，则是真实构建错误，不在此列。）";

// none_of holds for an empty list, so a completed, failed job without steps counts, and so does
// one whose steps all succeeded or were skipped.
bool failed_without_a_step(const Json& job) {
    return is_completed(job) && has_failed(job) && std::ranges::none_of(elements(member(job, "steps")), has_failed);
}

JobsSummary summarize_job(const Json& job) {
    const auto id = int_at(job, "id");
    auto text = fmt::format("\n  {} {} {}", conclusion_mark(job), status_and_conclusion(job), text_at(job, "name"));
    if (id) text += fmt::format(" (job_id={})", *id);

    auto failed_steps = Json::array();
    for (const auto& step : elements(member(job, "steps"))) {
        // A failed step is listed only under a failed job, so a job that is still running shows
        // none, even if one of its steps has already failed.
        if (!has_failed(job) || !has_failed(step)) continue;
        const auto number = number_at(step, "number");
        const auto conclusion = text_at(step, "conclusion");
        // The text cuts a long step name to keep the line short, while the structured entry below
        // keeps it whole.
        text += fmt::format("\n      ✗ step #{} {} [{}]", number, ellipsize(text_at(step, "name"), 60), conclusion);
        failed_steps.push_back({{"number", number}, {"name", text_at(step, "name", "")}, {"conclusion", conclusion}});
    }
    return {text,
            {{"job_id", to_json(id)},
             {"name", text_at(job, "name", "")},
             {"status", text_at(job, "status", "")},
             {"conclusion", member(job, "conclusion")},
             {"failed_steps", failed_steps}}};
}

std::string annotation_line(const Json& annotation) {
    // Trimming comes first so that newlines at the ends leave no mark; the inner ones are replaced
    // to keep each annotation on one line.
    const auto message = replace_all(trim(text_at(annotation, "message", "")), "\n", " ⏎ ");
    auto line = fmt::format("[{}] {}", text_at(annotation, "annotation_level", "notice"), ellipsize(message, 500));
    if (const auto path = text_at(annotation, "path", ""); !path.empty() && path != ".github") {
        line += fmt::format("（{}:{}）", path, number_at(annotation, "start_line"));
    }
    return line;
}

}  // namespace

bool is_completed(const Json& item) {
    return text_at(item, "status") == "completed";
}

bool has_failed(const Json& item) {
    return is_one_of(text_at(item, "conclusion"), {"failure", "cancelled", "timed_out"});
}

std::string_view conclusion_mark(const Json& item) {
    // The third mark covers whatever neither succeeded nor failed, such as a skipped job or one
    // still running.
    if (text_at(item, "conclusion") == "success") return "✓";
    return has_failed(item) ? "✗" : "…";
}

std::string status_and_conclusion(const Json& item) {
    return fmt::format("[{}/{}]", text_at(item, "status"), text_at(item, "conclusion", "-"));
}

Result<std::vector<Json>> jobs_of_run(Repo& repo, int64_t run_id) {
    return list_at(repo, fmt::format("/actions/runs/{}/jobs?per_page=100", run_id), "jobs");
}

JobsSummary summarize_run_jobs(int64_t run_id, std::span<const Json> jobs) {
    auto text = fmt::format("run {} 共 {} 个 job：", run_id, jobs.size());
    auto entries = Json::array();
    for (const auto& job : jobs) {
        auto summary = summarize_job(job);
        text += summary.text;
        entries.push_back(std::move(summary.structured));
    }
    // all_of is true for an empty list, so without the first test a run with no jobs would be
    // reported as out of quota. One successful job among ten is enough to make this false.
    const bool quota_exhausted = !jobs.empty() && std::ranges::all_of(jobs, failed_without_a_step);
    if (quota_exhausted) text += fmt::format("\n{}", quota_hint);
    return {text, {{"count", jobs.size()}, {"quota_exhausted_suspect", quota_exhausted}, {"jobs", entries}}};
}

std::vector<std::string> read_job_annotations(Repo& repo, int64_t job_id) {
    // A job's id is also that of its check run.
    const auto annotations = repo.get(fmt::format("/check-runs/{}/annotations?per_page=50", job_id)).value_or(Json());
    std::vector<std::string> lines;
    std::ranges::transform(elements(annotations), std::back_inserter(lines), annotation_line);
    return lines;
}

}  // namespace tavik::forges::github
