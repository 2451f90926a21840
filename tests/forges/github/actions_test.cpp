#include <future>

#include "forges/github/log_excerpt.h"
#include "forges/github/test_github.h"

namespace tavik::test {
namespace {

using forges::github::excerpt_of_log;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using GitHubActions = GitHubTest;

const Exchange running{"GET /repos/o/r/actions/runs/7", {200, R"({"status":"in_progress"})"}};
const Exchange jobs{"GET /repos/o/r/actions/runs/7/jobs?per_page=100", {200, R"({"jobs":[
    {"id":1,"name":"MacOS","status":"completed","conclusion":"failure","steps":[
        {"number":1,"name":"get","conclusion":"success"},{"number":2,"name":"make","conclusion":"failure"}]},
    {"id":2,"name":"Linux","status":"queued","conclusion":null}]})"}};
const Exchange annotations{"GET /repos/o/r/check-runs/1/annotations?per_page=50",
                           {200, R"([{"message":" a\nb ","path":"x.c","start_line":3}])"}};
const std::string job_lines =
    "run 7 共 2 个 job：\n  ✗ [completed/failure] MacOS (job_id=1)\n      ✗ step #2 make [failure]\n  … [queued/-] Linux (job_id=2)";

TEST_F(GitHubActions, ListsAndSteersRuns) {
    usual_args["run_id"] = 7;
    check({
        {"github_workflow_list",
         "{}",
         {{"GET /repos/o/r/actions/workflows?per_page=100", {200, R"({"workflows":[{"id":1,"name":"CI"}]})"}}},
         "o/r 共 1 个 workflow：\n  id=1 [?] CI (?)"},
        {"github_workflow_dispatch",
         R"({"workflow":" CI.YML ","ref":"main","inputs":{"a":"b"}})",
         {{"POST /repos/o/r/actions/workflows/CI.YML/dispatches", {204}, R"({"ref":"main","inputs":{"a":"b"}})"}},
         "✓ 已触发 workflow_dispatch\n  仓库: o/r\n  workflow: CI.YML\n  ref: main\n*"},
        {"github_workflow_dispatch",
         R"({"workflow":"../x.yml","ref":"main"})",
         {},
         "参数无效: workflow 必须是数字 id*"},
        {"github_runs_list",
         R"({"branch":"a/b","status":"","per_page":99})",
         {{"GET /repos/o/r/actions/runs?per_page=30&branch=a%2Fb", {200, "{}"}}},
         "o/r 最近 0 条 run（branch=a/b status=）：\n  （没有匹配的 run）"},
        {"github_run_get",
         "{}",
         {running},
         "o/r\n… run id=0\n  名称: ?\n  status: in_progress  conclusion: -\n  分支/ref: ?  事件: ?\n  创建:   更新: \n  页面: "},
        {"github_run_artifacts",
         "{}",
         {{"GET /repos/o/r/actions/runs/7/artifacts?per_page=100",
           {200, R"({"artifacts":[{"id":1,"name":"a","size_in_bytes":1048576,"expired":true}]})"}}},
         "run 7 共 1 个 artifact：\n  id=1 a (1.00 MB) [已过期]"},
        {"github_run_jobs", "{}", {jobs}, job_lines},
        {"github_run_jobs",
         "{}",
         {{jobs.request, {200, R"({"jobs":[{"status":"completed","conclusion":"cancelled"}]})"}}},
         "run 7 共 1 个 job：\n  ✗ [completed/cancelled] ?\n⚠️ 所有 job 都失败*"},
        {"github_run_cancel",
         "{}",
         {{"POST /repos/o/r/actions/runs/7/cancel", {202}}},
         "✓ 已请求取消\n  仓库: o/r\n  run: 7"},
        {"github_run_rerun", "{}", {{"POST /repos/o/r/actions/runs/7/rerun", {201}}}, "✓ 已触发整体重跑*"},
        {"github_rerun_failed_jobs",
         "{}",
         {{"POST /repos/o/r/actions/runs/7/rerun-failed-jobs", {201}}},
         "✓ 已触发重跑失败 job*"},
    });
}

TEST_F(GitHubActions, WarnsOfARunThatIsQueuedForTenMinutes) {
    const Json run = {{"id", 7}, {"status", "queued"}, {"created_at", "2025-03-01T08:00:00Z"}};
    server.on("GET", "*", Reply::json({{"workflow_runs", Json::array({run, {{"status", "waiting"}}})}}));
    server.on("GET", "/repos/o/r/actions/runs/7", Reply::json(run));
    clock.set_unix_seconds(*parse_rfc3339("2025-03-01T08:09:59Z"));
    EXPECT_EQ(
        must(call("github_run_get", {{"run_id", 7}})).structured,
        json(R"({"id":7,"status":"queued","conclusion":null,"branch":"","event":"","created_at":"2025-03-01T08:00:00Z",
                       "queued_stuck_suspect":false,"queued_minutes":9})"));
    clock.advance(1s);
    const auto listed = must(call("github_runs_list", Json::object()));
    EXPECT_THAT(listed.text, HasSubstr("\n⚠️ run 已排队 10 分钟"));
    EXPECT_EQ(bool_at(*listed.structured, "queued_stuck_suspect"), true);
}

TEST_F(GitHubActions, ChangesSettingsAndVariables) {
    const auto* probe = "GET /repos/o/r/actions/variables/A";
    const auto* variable = R"({"name":"A","value":" x"})";
    check({
        {"github_actions_enable",
         "{}",
         {{"PUT /repos/o/r/actions/permissions", {204}, R"({"enabled":true,"allowed_actions":"all"})"}},
         "✓ Actions 权限已设置\n  仓库: o/r\n  enabled: true\n  allowed_actions: all"},
        {"github_actions_enable",
         R"({"enabled":false})",
         {{"PUT /repos/o/r/actions/permissions", {204}, R"({"enabled":false})"}},
         "✓*"},
        {"github_actions_enable", R"({"allowed_actions":"ALL"})", {}, "参数无效: allowed_actions 只能是*"},
        {"github_workflow_permissions_set",
         R"({"permission":"write"})",
         {{"PUT /repos/o/r/actions/permissions/workflow", {204}, R"({"default_workflow_permissions":"write"})"}},
         "✓ workflow 默认权限已设置\n  仓库: o/r\n  GITHUB_TOKEN: write\n  ⚠️ 已设为 write*"},
        {"github_repo_variable_list",
         "{}",
         {{"GET /repos/o/r/actions/variables?per_page=100", {200, R"({"variables":[{"name":"A","value":"x"}]})"}}},
         "o/r 共 1 个变量：\n  A = x (updated=)"},
        {"github_repo_variable_set",
         variable,
         {{probe, {404}}, {"POST /repos/o/r/actions/variables", {201}, variable}},
         "✓ Actions 变量已新建\n  仓库: o/r\n  A =  x"},
        {"github_repo_variable_set",
         variable,
         {{probe, {200}}, {"PATCH /repos/o/r/actions/variables/A", {204}, variable}},
         "✓ Actions 变量已更新*"},
        {"github_repo_variable_delete",
         R"({"name":" A "})",
         {{"DELETE /repos/o/r/actions/variables/A", {204}}},
         "✓ 变量已删除\n  仓库: o/r\n  变量: A"},
        {"github_repo_variable_delete", R"({"name":"1A"})", {}, "参数无效: 变量名不合法*"},
    });
}

TEST_F(GitHubActions, ShowsTheLogOfTheFailedJob) {
    const auto* log = "GET /repos/o/r/actions/jobs/1/logs";
    const std::string head =
        "job「MacOS」id=1 [completed/failure]  失败的 step：#2 make\n注解（1 条）：\n  [notice] a ⏎ b（x.c:3）\n\n";
    check({
        {"github_job_logs",
         R"({"run_id":7})",
         {jobs, annotations, {log, {200, "\uFEFF2024-05-01T10:00:00.1234567Z \x1b[31m##[error]no\r\n"}}},
         head + "日志共 1 行，摘录 1 行（报错附近）：\n  1│ ##[error]no"},
        {"github_job_logs",
         R"({"run_id":7,"job_name":"macos"})",
         {jobs, annotations, {log, {404}}},
         head + "（日志读不到：未找到: 这个 job 还没跑完*"},
        {"github_job_logs",
         R"({"job_id":1})",
         {{"GET /repos/o/r/actions/jobs/1", {200, R"({"id":1})"}},
          {annotations.request, {500}},
          {log, Reply{200, "abc"}.cut_after(1)}},
         "job「?」id=1 [?/-]\n\n（日志读不到：HTTP 请求失败: *"},
        {"github_job_logs",
         R"({"run_id":7,"job":"win"})",
         {jobs},
         "未找到: 这个 run 里没有名字含「win」的 job。现有：「MacOS」、「Linux」"},
        {"github_job_logs", "{}", {}, "参数无效: job_id 与 run_id 至少传一个"},
    });
}

TEST(LogExcerpt, ShowsWhatMattersInAtMostFourHundredLines) {
    std::vector<std::string> lines(1000, "line");
    EXPECT_THAT(
        excerpt_of_log(join(lines, "\n"), {}),
        StartsWith(
            "日志共 1000 行，摘录 80 行（没有 ##[error] 标记，显示末尾 80 行）：\n      │ …（省略 920 行）\n   921│ line\n"));
    lines[10] = "  Error: one";
    lines[17] = "warning: error two";
    lines[500] = "##[error]exit";
    const auto log = join(lines, "\n");
    EXPECT_THAT(excerpt_of_log(log, {}),
                AllOf(HasSubstr("摘录 55 行（报错附近）"), HasSubstr("    16│ line\n      │ …（省略 444 行）\n   461│"),
                      HasSubstr("   504│ line\n→ 看更多")));
    EXPECT_THAT(excerpt_of_log(log, {.grep = " ERROR ", .tail = 1}), HasSubstr("摘录 21 行（搜索「ERROR」）"));
    EXPECT_THAT(excerpt_of_log(log, {.grep = "line"}),
                HasSubstr("摘录 400 行（搜索「line」）：\n      │ …（省略 600 行）"));
    EXPECT_THAT(excerpt_of_log(log, {.grep = "zz"}), EndsWith("\n  没有找到「zz」"));
    EXPECT_THAT(excerpt_of_log(log, {.tail = 0}), HasSubstr("摘录 1 行（末尾 1 行）"));
}

TEST_F(GitHubActions, WaitsForARun) {
    const auto* wait = "github_run_wait";
    const Exchange broken{running.request, {502, "x"}};
    const Exchange failed{running.request, {200, R"({"status":"completed","conclusion":"failure"})"}};
    const Exchange old_run{"GET /repos/o/r/actions/runs?branch=v1&per_page=10",
                           {200, R"({"workflow_runs":[{"id":6,"head_sha":"aa"}]})"}};
    const Exchange new_run{old_run.request, {200, R"({"workflow_runs":[{"id":6},{"id":7,"head_sha":"bbcc"}]})"}};
    check({
        {wait,
         R"({"tag":"v1","head_sha":"BB"})",
         {old_run, new_run, running, broken, failed, jobs, annotations},
         "✗ run 7 已结束：failure（等待 1 分 10 秒、查询 3 次）\n\n" + job_lines +
             "\n  「MacOS」的注解：\n    [notice] a ⏎ b（x.c:3）\n→ 排障：github_job_logs 直接读报错附近的日志（job_id=1（MacOS））*",
         "GET {server}/repos/o/r/actions/runs/7 (Bearer ***) ×3"},
        {wait, R"({"run_id":7,"until_jobs":[" MAC ",""]})", {running, jobs}, "◐ 指定的 job（mac）已全部跑完*"},
        {wait,
         R"({"run_id":7,"until_jobs":["linux"],"timeout_secs":60})",
         {running, jobs, running, jobs},
         "⏳ 已等到上限，run 7 仍为 in_progress（等待 0 分 30 秒、查询 2 次）*"},
        {wait, R"({"run_id":7})", std::vector(5, broken), "能力执行失败: 查询 run 7 连续失败 5 次*"},
        {wait, R"({"branch":"v1","head_sha":"bb"})", std::vector(13, old_run),
         "未找到: 120 秒内没有等到 branch/tag「v1」在提交 bb 上触发的*"},
        {wait, R"({"branch":"-x"})", {}, "参数无效: branch / tag 名不合法: -x"},
    });
}

TEST_F(GitHubActions, StopsWaitingWhenTheClientHangsUp) {
    github.pause = sleep_for;
    size_t requests = 0;
    for (const auto& reply : {running.reply, Reply::silence()}) {
        server.on("GET", "*", reply);
        std::stop_source client;
        auto waiting = std::async([&] { return call("github_run_wait", {{"run_id", 7}}, client.get_token()); });
        server.wait_for_requests(++requests);
        client.request_stop();
        EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(failure_of(waiting.get()), cancelled().value().message());
    }
}

TEST_F(GitHubActions, AddsUpTheBill) {
    const Reply usage{200, R"({"usageItems":[
        {"product":"Actions","sku":"linux","unitType":"Minutes","quantity":2.5,"netAmount":1,"grossAmount":3},
        {"product":"actions","sku":"disk","unitType":"GB","quantity":7,"netAmount":0.5},{"product":"copilot","netAmount":9}]})"};
    const auto* bill = "github_billing_actions";
    check({
        {bill,
         R"({"year":2025,"month":3})",
         {{"GET /user", {200, R"({"login":"me"})"}}, {"GET /users/me/settings/billing/usage?year=2025&month=3", usage}},
         "GitHub Actions 用量 · me（users，2025-03）\n  运行时长合计 2 分钟（原始墙钟，非免费额度折算口径）\n  实付净费用 $1.50 = compute $1.00 + storage $0.50（毛 $3.00 *"},
        {bill, R"({"is_org":true})", {}, "参数无效: 组织账号必须显式传 account*"},
        {bill, R"({"month":13})", {}, "参数无效: month 必须 1-12: 13"},
        {bill,
         "{}",
         {{"GET /user", {401, "no"}}},
         "能力执行失败: 自动识别账号失败：GET /user 返回 401 Unauthorized: no（token 无效或越权）"},
    });
    server.on("GET", "/organizations/org/*", usage);
    EXPECT_THAT(must(call(bill, {{"account", "org"}, {"is_org", true}})).text,
                HasSubstr("    disk: 7 GB  净$0.50\n    linux: 2 Minutes  净$1.00\n  ⚠️ compute 已超"));
}

}  // namespace
}  // namespace tavik::test
