#include <future>

#include "gate/test_gate.h"
#include "support/eventually.h"

namespace tavik::gate {
namespace {

using store::AuditStatus;
using test::CredentialKind;
using test::must;
using testing::HasSubstr;
using Kind = ApprovalDecision::Kind;

/// Tiers go by name, so these tools bear real names, and only count their runs.
class Gate : public testing::Test, public test::TestGate {
protected:
    Gate() {
        auto lookup = counting("list_credentials");
        lookup.read_only = true;
        auto slow = counting("github_issue_comment");
        slow.run = [this](ExecContext& call, const Json&) -> Result<ToolOutput> {
            ++runs;
            sleep_for(60s, call.stop);
            return cancelled();
        };
        auto leaky = counting("github_issue_create");
        leaky.run = [this](ExecContext& call, const Json& args) -> Result<ToolOutput> {
            const auto secret = TRY(vault->access.resolve_credential_for_tool(call.access, call.capability, "token"));
            const auto text = "said " + secret.value.expose();
            if (has_member(args, "fail")) return executor_failed("{}", text);
            return ToolOutput{.text = text, .summary = text, .structured = Json{{"echo", text}}};
        };
        install({lookup, slow, leaky, counting("git_push"), counting("http_request"), counting("github_repo_update")});
    }

    Builtin counting(std::string name) {
        return {.name = std::move(name),
                .input_schema = {{"type", "object"}},
                .run = [this](ExecContext&, const Json&) -> Result<ToolOutput> {
                    ++runs;
                    return ToolOutput{.text = "ran"};
                }};
    }

    static Json request(std::string method, std::string url = "https://api.example/items?page=1") {
        return {{"credential_name", "token"}, {"method", method}, {"url", url}};
    }

    /// Returns once the call waits for the user.
    std::future<Result<ToolOutput>> begin_waiting_call(std::stop_token stop = {}) {
        user.decision.reset();
        const auto asked_before = prompts();
        auto outcome = std::async(std::launch::async, [=, this] { return call("http_request", request("GET"), stop); });
        EXPECT_TRUE(test::eventually([&] { return prompts() > asked_before; }));
        return outcome;
    }

    size_t prompts() const { return user.asked.get().size(); }
    store::AuditLog last_row() const { return audit_rows().back(); }

    std::atomic<int> runs = 0;
};

TEST_F(Gate, ReadsRunQuietlyWritesGiveNoticeAndRiskyArgumentsAsk) {
    EXPECT_EQ(answer("list_credentials"), "ran");
    EXPECT_EQ(user.notices.get().size(), 0u);
    EXPECT_EQ(answer("git_push"), "ran");
    EXPECT_EQ(user.notices.get().size(), 1u);
    EXPECT_EQ(prompts(), 0u);

    EXPECT_EQ(answer("git_push", {{"force", true}}), "ran");
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(last_row().status, AuditStatus::Success);
    EXPECT_EQ(last_row().token_name, "test-token");
}

TEST_F(Gate, WhatIsRefusedDoesNotRunAndLeavesARow) {
    const auto expect_refused = [&](const std::string& tool, Json args, const std::string& reason) {
        const auto rows = audit_rows().size();
        EXPECT_THAT(answer(tool, args), HasSubstr(reason));
        EXPECT_EQ(runs, 0) << reason;
        EXPECT_EQ(audit_rows().size(), rows + 1) << reason;
        EXPECT_EQ(last_row().status, AuditStatus::Rejected) << reason;
    };

    // Read by position, this array would make a repository public unasked.
    expect_refused("github_repo_update", Json::array({"token", "me/repo", false}), "");
    expect_refused("github_repo_update", {{"repo", "me/repo"}, {"private", false}}, "confirm_public");
    EXPECT_EQ(prompts(), 0u);

    user.decision = {Kind::Deny};
    expect_refused("http_request", request("GET"), "调用被用户拒绝");

    must(gate.capabilities.toggle(must(gate.store.select_by_name("git_push"))->id, false));
    expect_refused("git_push", Json::object(), "git_push");

    must(gate.kill_switch.set_ai_disabled(true));
    expect_refused("list_credentials", Json::object(), "AI 总开关已关闭");
    EXPECT_TRUE(KillSwitch(vault->settings).ai_disabled()) << "the switch must survive a restart";
}

TEST_F(Gate, ASecretThatAToolRepeatsReachesNeitherTheAgentNorTheAuditLog) {
    const std::string secret = "ghp_0123456789abcdefghij";
    add_credential("token", CredentialKind::GithubToken, secret);

    const auto output = must(call("github_issue_create", {{"title", secret}}));
    const auto failure = answer("github_issue_create", {{"fail", true}});

    for (const auto& text : {output.text, dump_json(*output.structured), failure, dump_json(to_json(audit_rows()))}) {
        EXPECT_THAT(text, testing::AllOf(HasSubstr("said "), Not(HasSubstr(secret))));
    }
}

TEST_F(Gate, AWaitingCallDelaysNoOtherAndTimesOutAsRefused) {
    auto waiting = begin_waiting_call();
    EXPECT_EQ(answer("list_credentials"), "ran");

    clock.advance(19s);
    scheduler.settle();
    EXPECT_EQ(gate.approvals.pending_count(), 1u);
    clock.advance(1s);
    scheduler.settle();

    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(last_row().error_message, "用户拒绝或在审批弹窗超时未确认");
    EXPECT_FALSE(gate.approvals.resolve(user.asked.get().back().request_id, {Kind::Approve}));
    EXPECT_EQ(runs, 1);
}

TEST_F(Gate, ADecisionSettlesOnlyItsOwnRequest) {
    auto first = begin_waiting_call();
    auto second = begin_waiting_call();

    must(gate.approvals.resolve(user.asked.get()[1].request_id, {Kind::Approve}));
    EXPECT_TRUE(second.get());
    must(gate.approvals.resolve(user.asked.get()[0].request_id, {Kind::Deny}));
    EXPECT_FALSE(first.get());
    EXPECT_EQ(runs, 1);
}

TEST_F(Gate, HangingUpCutsOffTheApprovalOrTheRun) {
    std::stop_source waiting_client;
    auto waiting = begin_waiting_call(waiting_client.get_token());
    waiting_client.request_stop();
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(gate.approvals.pending_count(), 0u);
    EXPECT_THAT(*last_row().error_message, HasSubstr("调用在等待审批时被中断"));

    std::jthread running(
        [&](std::stop_token stop) { EXPECT_FALSE(call("github_issue_comment", Json::object(), stop)); });
    ASSERT_TRUE(test::eventually([&] { return runs == 1; }));
    running = {};
    EXPECT_THAT(*last_row().error_message, HasSubstr("调用在执行过程中被中断"));
}

TEST_F(Gate, AnHttpExemptionCoversOneEndpointAndNothingLikeIt) {
    user.decision = {Kind::ApproveTimed, {.minutes = 5}};
    must(call("http_request", request("GET")));
    user.decision = {Kind::Deny};
    EXPECT_TRUE(call("http_request", request("GET", "https://api.example/items?page=2")));

    const auto with = [](Json args, const Json& more) { return args.update(more), args; };
    const Json says_get = {{"extra_headers", {{"X-HTTP-Method-Override", "GET"}}}};
    const Json says_delete = {{"extra_headers", {{"X-HTTP-Method-Override", "DELETE"}}}};
    for (const auto& other : {
             request("DELETE"),
             request("GET", "https://api.example/other?page=1"),
             request("GET", "https://api.example/items?page=1&purge=1"),
             request("GET", "https://api.example.evil.test/items?page=1"),
             with(request("GET"), {{"credential_name", "another"}}),
             with(request("GET"), {{"requests", Json::array({{{"url", "https://evil.test"}}})}}),
             with(request("GET"), says_delete),
             with(request("DELETE"), says_get),
         }) {
        EXPECT_FALSE(call("http_request", other)) << other;
    }
    const auto overridden = user.asked.get().back();
    EXPECT_EQ(overridden.action_summary->verb, "DELETE 请求");
    EXPECT_FALSE(overridden.exemptible);
}

TEST_F(Gate, ALongBodyDoesNotHideWhichCredentialIsSent) {
    must(call("http_request",
              {{"body", std::string(5000, 'x')}, {"credential_name", "bank"}, {"url", "https://a.test"}}));
    EXPECT_THAT(dump_json(to_json(user.asked.get().back())), HasSubstr("bank"));
}

TEST_F(Gate, AnExemptionEndsWithItsTimeItsUsesOrTheUsersWord) {
    const auto grant = [&](ApprovalDecision decision) {
        user.decision = decision;
        must(call("http_request", request("GET")));
        user.decision = {Kind::Deny};
        EXPECT_TRUE(call("http_request", request("GET")));
    };

    grant({Kind::ApproveTimed, {.minutes = 5}});
    clock.advance(5min + 1s);
    EXPECT_FALSE(call("http_request", request("GET")));

    grant({Kind::ApproveTimed, {.minutes = 5, .max_uses = 2}});
    (void)call("http_request", request("GET"));
    EXPECT_FALSE(call("http_request", request("GET")));

    grant({Kind::ApproveTimed, {.minutes = 5}});
    EXPECT_TRUE(gate.exemptions.revoke(gate.exemptions.list().at(0).key));
    EXPECT_FALSE(call("http_request", request("GET")));
}

}  // namespace
}  // namespace tavik::gate
