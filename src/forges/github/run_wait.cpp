/*
 * Blocks a tool call until a GitHub Actions run ends, chosen jobs in it end, or the allowed time
 * is nearly used up, and reports which of these happened. The run comes from an id or is looked up
 * by branch or tag; then a loop reads it, decides whether to stop, and otherwise pauses. One
 * object carries the whole wait: the last run and job list read, the poll count, and a start time
 * that lookup and polling share. Running out of time is an ordinary answer, not an error, so the
 * caller can simply call again.
 */
#include "base/git_ref_name.h"
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/github/jobs.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

// The lookup checks the clock after each listing, so at least one listing is made; with instant
// replies there would be thirteen, at 0, 10, ... 120 seconds. The not-found message and the tool
// description spell this limit out and must change with it.
constexpr Duration lookup_window = 120s;
constexpr Duration lookup_interval = 10s;
// Counted in a row. At an interval of 30 seconds, five failures span four pauses, so about two
// minutes.
constexpr int most_failed_reads = 5;
// Each annotated job costs a further read, so a run with many failed jobs is cut off here.
constexpr size_t most_annotated_jobs = 4;

struct WaitArgs : RepoArgs {
    std::optional<int64_t> run_id;
    // Used only when run_id is absent.
    std::optional<std::string> branch;
    // Narrows the lookup by branch; it has no effect when run_id is given.
    std::optional<std::string> head_sha;
    std::optional<std::vector<std::string>> until_jobs;
    std::optional<uint64_t> timeout_secs;
    std::optional<uint64_t> poll_interval_secs;
};
TAVIK_RECORD(WaitArgs, credential_name, repo, run_id, (branch, alias("tag")), head_sha, until_jobs, timeout_secs,
             poll_interval_secs)

enum class WaitState { Completed, JobsReady, Timeout };
TAVIK_ENUM(WaitState, "completed", "jobs_ready", "timeout")

Duration bounded_seconds(std::optional<uint64_t> asked, uint64_t usual, uint64_t least, uint64_t most) {
    // Out-of-range requests are pulled to the nearest bound, not refused: with 1800, 30 and 5400,
    // asking for 5 gives 30, asking for 9000 gives 5400, and asking for nothing gives 1800.
    return std::chrono::seconds(std::clamp(asked.value_or(usual), least, most));
}

/// Of the newest run whose commit begins like that.
std::optional<int64_t> newest_run_id(const std::vector<Json>& runs, std::string_view commit) {
    // Takes the first match, so the list must come newest first. The commit must already be in
    // lower case; an empty one matches the first run, since every string starts with the empty
    // string.
    const auto run = std::ranges::find_if(
        runs, [&](const Json& one) { return to_lower(text_at(one, "head_sha", "")).starts_with(commit); });
    return run == runs.end() ? std::nullopt : int_at(*run, "id");
}

class RunWait {
public:
    RunWait(const GitHub& github, std::stop_token stop, Repo repo, const WaitArgs& args)
        : github_(github),
          stop_(std::move(stop)),
          repo_(std::move(repo)),
          args_(args),
          timeout_(bounded_seconds(args.timeout_secs, 1800, 30, 5400)),
          interval_(bounded_seconds(args.poll_interval_secs, 30, 10, 120)) {
        // Blank entries are dropped because an empty fragment is contained in every job name and
        // would make the wait cover all jobs. A list of blanks thus acts like no list.
        for (const auto& given : args.until_jobs.value_or(std::vector<std::string>())) {
            if (!is_blank(given)) fragments_.push_back(to_lower(trim(given)));
        }
    }

    Result<ToolOutput> run() {
        // A given id wins over a branch. run_id_ must be set before the loop, since run_path() is
        // built from it.
        run_id_ = args_.run_id ? *args_.run_id : TRY(look_up_run());
        while (true) {
            TRY(read_run());
            if (const auto state = end_state()) return answer(*state);
            TRY(pause(interval_));
        }
    }

private:
    Duration waited() const { return github_.clock.uptime() - start_; }
    /// No pause may end after the time is up.
    bool out_of_time() const { return waited() + interval_ >= timeout_; }
    std::string run_path() const { return fmt::format("/actions/runs/{}", run_id_); }

    // Turns an interrupted pause into the cancelled error, which TRY in the callers passes
    // straight up and so ends the wait.
    Status pause(Duration time) const {
        if (!github_.pause(time, stop_)) return cancelled();
        return {};
    }

    /// A push takes a moment to start its run.
    Result<int64_t> look_up_run() {
        const auto branch = non_blank(args_.branch);
        if (!branch) return invalid_input("run_id 与 branch（tag 名）至少传一个");
        // Checked before any request is made with the name.
        if (!is_valid_git_ref_name(*branch)) return invalid_input("branch / tag 名不合法: {}", *branch);
        const auto commit = to_lower(non_blank(args_.head_sha).value_or(""));
        // Only these ten runs are searched for the commit.
        const auto path = with_query("/actions/runs", {{"branch", branch}, {"per_page", "10"}});
        while (true) {
            // An error here ends the lookup at once; the retries in read_run cover only reads of a
            // known run.
            const auto runs = TRY(list_at(repo_, path, "workflow_runs"));
            if (const auto id = newest_run_id(runs, commit)) return *id;
            if (waited() >= lookup_window) break;
            TRY(pause(lookup_interval));
        }
        return not_found(
            "120 秒内没有等到 branch/tag「{}」{}触发的 workflow run —— 推送可能没触发 CI："
            "看 git_push 返回的 pushed 是否为 true、workflow 的 on: 触发条件是否覆盖这个 tag",
            *branch, args_.head_sha ? fmt::format("在提交 {} 上", *args_.head_sha) : "");
    }

    Status read_run() {
        // The count starts afresh with each call, so one good read clears earlier failures.
        for (int failures = 1;; ++failures) {
            // Failed reads count as polls too, while the listings of the lookup do not.
            ++polls_;
            auto read = repo_.get(run_path());
            if (read) {
                run_ = std::move(*read);
                return {};
            }
            if (failures == most_failed_reads)
                return executor_failed("查询 run {} 连续失败 {} 次，放弃等待：{}", run_id_, failures, read.error());
            // With no time for another try, the read error is returned rather than a timeout
            // answer, which would need a fresh run to describe.
            if (out_of_time()) return fail(read.error());
            TRY(pause(interval_));
        }
    }

    /// Reads the jobs too, when the decision or the answer needs them.
    std::optional<WaitState> end_state() {
        const bool finished = is_completed(run_);
        // With a limit of 1800 and an interval of 30, this turns true at 1770 seconds: the next
        // pause would end at the limit.
        const bool timed_out = out_of_time();
        // A plain wait for the whole run skips the job request on each round that is not the last.
        if (!finished && !timed_out && fragments_.empty()) return std::nullopt;
        // A failed job read does not end the wait. The empty list means no awaited job counts as
        // done, and the answer goes out without jobs.
        jobs_ = jobs_of_run(repo_, run_id_).value_or(std::vector<Json>());
        // The end of the run comes first, even if the awaited jobs are done as well; those in turn
        // come before the timeout.
        if (finished) return WaitState::Completed;
        if (awaited_jobs_are_done()) return WaitState::JobsReady;
        return timed_out ? std::optional(WaitState::Timeout) : std::nullopt;
    }

    // False without fragments, as then no job matches. That keeps a plain wait that runs out of
    // time from being reported as jobs ready.
    bool awaited_jobs_are_done() const {
        bool any = false;
        for (const auto& job : jobs_) {
            const auto name = to_lower(text_at(job, "name", ""));
            // One matching fragment is enough for a job to count.
            if (std::ranges::none_of(fragments_, [&](const auto& fragment) { return contains(name, fragment); }))
                continue;
            if (!is_completed(job)) return false;
            any = true;
        }
        // No match means the jobs may not be listed yet, so the wait goes on.
        return any;
    }

    std::string head_line(WaitState state) const {
        // Whole minutes, then the seconds left over: 95 seconds gives 1 and 35.
        const auto wait = fmt::format("等待 {} 分 {} 秒、查询 {} 次", waited() / 1min, waited() % 1min / 1s, polls_);
        if (state == WaitState::JobsReady) {
            return fmt::format(
                "◐ 指定的 job（{}）已全部跑完，run {} 其余 job 仍在运行（{}）。"
                "需要等整个 run 时再调一次 github_run_wait（不传 until_jobs）",
                join(fragments_, ", "), run_id_, wait);
        }
        if (state == WaitState::Timeout) {
            return fmt::format("⏳ 已等到上限，run {} 仍为 {}（{}）。没有出错 —— 再调一次 github_run_wait 接着等",
                               run_id_, text_at(run_, "status"), wait);
        }
        // From here on the run has ended. One without a conclusion gets a neutral line, and any
        // conclusion but success gets the cross.
        const auto conclusion = string_at(run_, "conclusion");
        if (!conclusion) return fmt::format("run {} 已结束（{}）", run_id_, wait);
        if (conclusion == "success") return fmt::format("✓ run {} 已完成：success（{}）", run_id_, wait);
        return fmt::format("✗ run {} 已结束：{}（{}）", run_id_, *conclusion, wait);
    }

    // Collects annotations and job ids side by side; a failed job without annotations still
    // appears in the closing hint, so its log can be fetched by id.
    std::string failure_notes() {
        std::string text;
        std::vector<std::string> failed;
        for (const auto& job : jobs_) {
            if (!has_failed(job) || failed.size() == most_annotated_jobs) continue;
            const auto id = number_at(job, "id");
            failed.push_back(fmt::format("job_id={}（{}）", id, text_at(job, "name")));
            if (const auto annotations = read_job_annotations(repo_, id); !annotations.empty()) {
                text += fmt::format("\n  「{}」的注解：\n    {}", text_at(job, "name"), join(annotations, "\n    "));
            }
        }
        // Also reached when the job list could not be read, so the hint falls back to run_id.
        if (failed.empty())
            return "\n→ 排障：github_job_logs（传 run_id）直接读失败 job 报错附近的日志；"
                   "只重跑失败的 job 用 github_rerun_failed_jobs";
        return text +
               fmt::format(
                   "\n→ 排障：github_job_logs 直接读报错附近的日志（{}）；只重跑失败的 job 用 github_rerun_failed_jobs",
                   join(failed, "、"));
    }

    ToolOutput answer(WaitState state) {
        const auto conclusion = string_at(run_, "conclusion");
        const auto page = string_at(run_, "html_url");
        const auto summary = summarize_run_jobs(run_id_, jobs_);
        auto text = head_line(state);
        if (page) text += "\n  页面: " + *page;
        if (!jobs_.empty()) text += "\n\n" + summary.text;
        // A missing conclusion differs from "success" too, so such a run also gets the notes.
        if (state == WaitState::Completed && conclusion != "success" && conclusion != "skipped")
            text += failure_notes();

        auto output = repo_.answer_as(fmt::format("{} ×{}", repo_.command_line("GET", run_path()), polls_), text);
        // "jobs" is null when no jobs were read, so that an empty summary is not taken for a run
        // without jobs.
        output.structured = Json{{"run_id", run_id_},
                                 {"state", to_json(state)},
                                 {"status", text_at(run_, "status")},
                                 {"conclusion", to_json(conclusion)},
                                 {"html_url", to_json(page)},
                                 {"waited_secs", waited() / 1s},
                                 {"polls", polls_},
                                 {"jobs", jobs_.empty() ? Json() : summary.structured}};
        return output;
    }

    const GitHub& github_;
    const std::stop_token stop_;
    Repo repo_;
    // Held by reference: the arguments must outlive this object, as they do in wait_for_run.
    const WaitArgs& args_;
    const Duration timeout_;
    const Duration interval_;
    // Set at construction from github_, which must therefore stay declared above it.
    const Duration start_ = github_.clock.uptime();
    std::vector<std::string> fragments_;

    int64_t run_id_ = 0;
    uint32_t polls_ = 0;
    Json run_;
    // Filled by end_state just before it returns a state, so answer() sees the list the decision
    // was based on.
    std::vector<Json> jobs_;
};

// The clock starts after the repository is opened, so opening it does not use up the timeout.
Result<ToolOutput> wait_for_run(const GitHub& github, ExecContext& call, const WaitArgs& args) {
    auto repo = TRY(github.open(call, args));
    return RunWait(github, call.stop, std::move(repo), args).run();
}

}  // namespace

// The ranges and defaults in the descriptions are prose copies of the numbers passed to
// bounded_seconds; change both together. Fields that can be null are left out of the required
// list.
Builtin github_run_wait(const GitHub& github) {
    return {
        .name = "github_run_wait",
        .description =
            "等一个 GitHub Actions run 跑完再返回（Tavik 内部按间隔查询），"
            "**代替自己反复调 github_runs_list / github_run_jobs 轮询**。"
            "传 run_id，或传 branch（tag 推送触发的 run 就传 tag 名，run 尚未出现会先等它出现，最多 2 分钟）。"
            "until_jobs 可只等某几个 job（名字子串匹配，如 [\"macos\"]），它们跑完就提前返回，便于先下载已出的产物。"
            "结束时返回与 github_run_jobs 相同的 job / 失败 step / 配额耗尽提示。"
            "等到 timeout_secs（默认 1800，最长 5400）仍未结束不会报错，返回 state=timeout 与当前进度，再调一次接着等；"
            "客户端有单次调用时限的（如 Codex 默认 60 秒）把 timeout_secs 设得比它小、循环调用。",
        .input_schema = repo_schema(
            any_token,
            {
                {"run_id", property("integer", "要等的 run id；与 branch 二选一")},
                {"branch",
                 property("string", "按分支 / tag 名找最新 run（tag 触发的 run 传 tag 名，如 v2.4.0）；别名 tag")},
                {"head_sha",
                 property("string",
                          "可选：只认这个提交触发的 run（前缀即可）。删 tag 重打时用它避开同名 tag 的旧 run")},
                {"until_jobs",
                 property("array",
                          "可选：只等名字含这些子串的 job 跑完（不区分大小写），如 [\"macos\"]；不传 = 等整个 run",
                          {{"items", typed("string")}})},
                {"timeout_secs", property("integer", "本次最长等待秒数，默认 1800，范围 30~5400")},
                {"poll_interval_secs", property("integer", "查询间隔秒数，默认 30，范围 10~120")},
            }),
        .output_schema = object_schema(
            {
                {"run_id", typed("integer")},
                {"state", typed("string", {{"enum", enum_names<WaitState>},
                                           {"description",
                                            "completed=run 已结束；jobs_ready=until_jobs 指定的 job 已跑完；"
                                            "timeout=等到上限仍未结束，可再调一次"}})},
                {"status", typed("string")},
                {"conclusion", typed(nullable("string"))},
                {"html_url", typed(nullable("string"))},
                {"waited_secs", typed("integer")},
                {"polls", typed("integer")},
                {"jobs", typed(nullable("object"), {{"description", "同 github_run_jobs 的结构化输出"}})},
            },
            {"run_id", "state", "status", "waited_secs", "polls"}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, wait_for_run),
    };
}

}  // namespace tavik::forges::github
