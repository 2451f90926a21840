/*
 * Sends calls through the gate and checks what happens around a tool's run: whether the user gets
 * a notice or a prompt, which approvals carry over to later calls, how a decision, a timeout or a
 * stop settles a waiting call, and what the audit log then holds. Most of the fixture's tools
 * raise a shared counter, which tells whether a call got past the gate. Calls that have to wait
 * run on threads of their own, while the test decides, moves the clock or requests the stop.
 */
#include <future>
#include <thread>

#include "base/process.h"
#include "gate/confirm_public.h"
#include "gate/test_gate.h"
#include "support/eventually.h"

namespace tavik::gate {
namespace {

using store::AuditStatus;
using test::CredentialKind;
using test::must;
using testing::HasSubstr;
using Kind = ApprovalDecision::Kind;

bool forces(const Json& args) {
    return json_arg_flag(args, "force");
}

/// Tools of every kind of policy, which only count their runs.
class Gate : public testing::Test, public test::TestGate {
protected:
    Gate() {
        auto look_up = counting("look_up");
        look_up.read_only = true;
        auto push = counting("push");
        // The check looks at the arguments of each call, so push asks when it is forced and
        // otherwise just gives notice.
        push.escalations = {{"force", forces}};
        auto publish = counting("publish");
        publish.going_public = GoingPublic{"repo", turns_private_off};
        auto confirmed = counting("confirmed");
        confirmed.requires_confirm = true;
        auto send = counting("send");
        send.requires_confirm = true;
        // A session approval can't exempt send as a tool, but approves_by_endpoint lets a timed
        // approval cover one endpoint.
        send.exemptible = false;
        send.approves_by_endpoint = true;
        send.summary = summaries::http_request;
        auto slow = counting("slow");
        slow.run = [this](ExecContext& call, const Json&) -> Result<ToolOutput> {
            // Counted before the sleep, so a test that sees runs reach 1 knows the tool is inside
            // its run and can stop it there.
            ++runs;
            sleep_for(60s, call.stop);
            return cancelled();
        };
        auto leaky = counting("leaky");
        // Repeats the secret by each way out: text, summary and structured output, or the error.
        // The mere presence of "fail" selects the error, whatever its value. This tool does not
        // raise the counter.
        leaky.run = [this](ExecContext& call, const Json& args) -> Result<ToolOutput> {
            const auto secret = TRY(vault->access.resolve_credential_for_tool(call.access, call.capability, "token"));
            const auto text = "said " + secret.value.expose();
            if (has_member(args, "fail")) return executor_failed("{}", text);
            return ToolOutput{.text = text, .summary = text, .structured = Json{{"echo", text}}};
        };
        auto stubborn = counting("stubborn");
        stubborn.run = [this](ExecContext&, const Json&) -> Result<ToolOutput> {
            ++runs;
            // Ignores the stop and waits for let_go alone. A promise hands out its future once, so
            // a test can make one stubborn call, and must set the promise before it joins the
            // call's thread.
            let_go.get_future().wait();
            return ToolOutput{.text = "ran at last"};
        };
        install({look_up, push, publish, confirmed, send, slow, leaky, stubborn});
    }

    // The plain tool that the others start from: it is neither read-only nor asks. Its run
    // captures the fixture, so all tools made here share one counter.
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
        // Without a decision the prompt stays open. The prompts are counted before the call
        // starts, so one that comes up at once is still seen as new. The returned future comes
        // from std::async and blocks in its destructor until the call ends, so each test has to
        // settle the call.
        user.decision.reset();
        const auto asked_before = prompts();
        auto outcome = std::async(std::launch::async, [=, this] { return call("send", request("GET"), stop); });
        EXPECT_TRUE(test::eventually([&] { return prompts() > asked_before; }));
        return outcome;
    }

    size_t prompts() const { return user.asked.get().size(); }
    // Needs at least one row, since back() on an empty list is undefined.
    store::AuditLog last_row() const { return audit_rows().back(); }

    // Atomic because tools run on other threads while the test reads it.
    std::atomic<int> runs = 0;
    /// Lets the call that goes on regardless of its stop end.
    std::promise<void> let_go;
};

TEST_F(Gate, ReadsRunQuietlyWritesGiveNoticeAndRiskyArgumentsAsk) {
    EXPECT_EQ(answer("look_up"), "ran");
    EXPECT_EQ(user.notices.get().size(), 0u);
    EXPECT_EQ(answer("push"), "ran");
    EXPECT_EQ(user.notices.get().size(), 1u);
    EXPECT_EQ(prompts(), 0u);

    EXPECT_EQ(answer("push", {{"force", true}}), "ran");
    EXPECT_EQ(answer("push", {{"force", "true"}}), "ran");
    // Counts both calls above: the boolean and the string "true" raise one prompt between them,
    // and the tool runs each time.
    EXPECT_EQ(prompts(), 1u);
    EXPECT_EQ(last_row().status, AuditStatus::Success);
    EXPECT_EQ(last_row().token_name, "test-token");
}

TEST_F(Gate, AToolThatAsksItselfIsAskedEveryTimeUntilTheUserExemptsIt) {
    EXPECT_EQ(answer("confirmed"), "ran");
    EXPECT_EQ(answer("confirmed"), "ran");
    // The fixture's user approves unless told otherwise, and such an approval covers a single
    // call: two calls, two prompts.
    EXPECT_EQ(prompts(), 2u);
    EXPECT_TRUE(user.asked.get().back().exemptible);

    user.decision = {Kind::ApproveSession};
    EXPECT_EQ(answer("confirmed"), "ran");
    EXPECT_EQ(answer("confirmed"), "ran");
    // Two prompts from before and one that got the session approval; the call after it was
    // covered.
    EXPECT_EQ(prompts(), 3u);

    // A tool that can't be exempted stays asked, however it was approved.
    (void)call("send", {{"url", "not a url"}});
    (void)call("send", {{"url", "not a url"}});
    // Both calls to send asked, which makes 3 + 2, although the user's answer was still
    // ApproveSession.
    EXPECT_EQ(prompts(), 5u);
    EXPECT_FALSE(user.asked.get().back().exemptible);
}

TEST_F(Gate, WhatIsRefusedDoesNotRunAndLeavesARow) {
    const auto expect_refused = [&](const std::string& tool, Json args, const std::string& reason) {
        // Counted anew for each refusal, so every one has to add exactly one row. The runs stay at
        // 0 through the whole test.
        const auto rows = audit_rows().size();
        EXPECT_THAT(answer(tool, args), HasSubstr(reason));
        EXPECT_EQ(runs, 0) << reason;
        EXPECT_EQ(audit_rows().size(), rows + 1) << reason;
        EXPECT_EQ(last_row().status, AuditStatus::Rejected) << reason;
    };

    // Read by position, this array would make a repository public unasked.
    expect_refused("publish", Json::array({"token", "me/repo", false}), "");
    expect_refused("publish", {{"repo", "me/repo"}, {"private", false}}, "confirm_public");
    // Going public is refused outright and the answer names confirm_public; the user is not
    // prompted for it.
    EXPECT_EQ(prompts(), 0u);

    user.decision = {Kind::Deny};
    expect_refused("send", request("GET"), "调用被用户拒绝");

    must(gate.capabilities.toggle(must(gate.store.select_by_name("push"))->id, false));
    expect_refused("push", Json::object(), "push");

    must(gate.kill_switch.set_ai_disabled(true));
    // look_up is the tool that otherwise runs without notice or prompt, so its refusal shows that
    // the switch stops quiet reads too.
    expect_refused("look_up", Json::object(), "AI 总开关已关闭");
    // A second KillSwitch over the same settings stands in for the restart: it can know the state
    // from what was stored.
    EXPECT_TRUE(KillSwitch(vault->settings).ai_disabled()) << "the switch must survive a restart";
}

TEST_F(Gate, ASecretThatAToolRepeatsReachesNeitherTheAgentNorTheAuditLog) {
    const std::string secret = "ghp_0123456789abcdefghij";
    add_credential("token", CredentialKind::GithubToken, secret);

    // The secret goes in as an argument as well, so the audit log's record of the arguments is put
    // to the test too.
    const auto output = must(call("leaky", {{"title", secret}}));
    const auto failure = answer("leaky", {{"fail", true}});

    for (const auto& text : {output.text, dump_json(*output.structured), failure, dump_json(to_json(audit_rows()))}) {
        // "said " has to be there, so a text that was dropped altogether would not pass for a
        // masked one.
        EXPECT_THAT(text, testing::AllOf(HasSubstr("said "), Not(HasSubstr(secret))));
    }
}

TEST_F(Gate, AWaitingCallDelaysNoOtherAndTimesOutAsRefused) {
    auto waiting = begin_waiting_call();
    EXPECT_EQ(answer("look_up"), "ran");

    // An approval waits 20 seconds of the test's clock: after 19 the request is still pending, and
    // one more second refuses it. No real time has to pass.
    clock.advance(19s);
    scheduler.settle();
    EXPECT_EQ(gate.approvals.pending_count(), 1u);
    clock.advance(1s);
    scheduler.settle();

    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(last_row().error_message, "用户拒绝或在审批弹窗超时未确认");
    // The request is gone after its timeout, so an approval that comes late finds nothing to
    // settle.
    EXPECT_FALSE(gate.approvals.resolve(user.asked.get().back().request_id, {Kind::Approve}));
    // The one run is look_up's; send never ran.
    EXPECT_EQ(runs, 1);
}

TEST_F(Gate, ADecisionSettlesOnlyItsOwnRequest) {
    auto first = begin_waiting_call();
    auto second = begin_waiting_call();

    // Decided in reverse order and with opposite answers, so a decision that went to the oldest
    // request would show in both results. The first call had prompted before the second began,
    // which fixes the indexes.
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
    // The stop also withdraws the request, so no prompt is left for a caller that has gone.
    EXPECT_EQ(gate.approvals.pending_count(), 0u);
    EXPECT_THAT(*last_row().error_message, HasSubstr("调用在等待审批时被中断"));

    std::jthread running([&](std::stop_token stop) { EXPECT_FALSE(call("slow", Json::object(), stop)); });
    ASSERT_TRUE(test::eventually([&] { return runs == 1; }));
    // Assigning an empty jthread requests the old one's stop and joins it, so the call has ended
    // and its row is written before the next line reads it.
    running = {};
    EXPECT_THAT(*last_row().error_message, HasSubstr("调用在执行过程中被中断"));
}

// The person approves, and the call's stop fires before the waiting call wakes on the decision, as a quit that comes
// right after an approval does: the decision holds. Once with the stop fired before the wait can even begin, then in
// rounds of the real race, each from threads of its own; TAVIK_RACE_BESIDE_LOAD runs them beside stress-ng on every
// core, where the waiting call wakes late.
TEST_F(Gate, ADecisionMadeBeforeTheStopHolds) {
    std::stop_source before_the_wait;
    // With no decision set, the handler below gives the only answer: it approves while the prompt
    // is being raised, then fires the stop.
    user.decision.reset();
    const auto approving = user.prompted.connect([&](const ApprovalRequest& request) {
        must(gate.approvals.resolve(request.request_id, {Kind::Approve}));
        before_the_wait.request_stop();
    });
    EXPECT_TRUE(call("send", request("GET"), before_the_wait.get_token()));
    EXPECT_EQ(runs, 1);
}

TEST_F(Gate, ADecisionMadeBeforeTheStopHoldsInEveryRoundOfTheRace) {
    constexpr int rounds = 200;
    std::optional<ChildProcess> load;
    // Any value turns the load on, even an empty one. It needs stress-ng on the machine, since
    // must fails the test when the process can't start.
    if (std::getenv("TAVIK_RACE_BESIDE_LOAD") != nullptr) {
        load.emplace(must(ChildProcess::start(
            {.program = "stress-ng",
             .args = {"--cpu", std::to_string(std::thread::hardware_concurrency()), "--timeout", "600"}},
            {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null})));
    }
    int undone = 0;
    for (int round = 0; round < rounds; ++round) {
        std::stop_source quit;
        auto waiting = begin_waiting_call(quit.get_token());
        // The last prompt belongs to this round, because each round waits for its call to end
        // before the next begins.
        must(gate.approvals.resolve(user.asked.get().back().request_id, {Kind::Approve}));
        quit.request_stop();
        if (!waiting.get()) ++undone;
    }
    std::cout << fmt::format("{} of {} approvals undone by a stop that came after them{}\n", undone, rounds,
                             load ? ", beside stress-ng on every core" : "");
    EXPECT_EQ(undone, 0);
    // Every approved call ran exactly once: 200 rounds, 200 runs.
    EXPECT_EQ(runs, rounds);
}

// The exit waits no longer for a call that goes on regardless of its stop, and ends the process before it could write
// its row: the exit writes it, and the call, should it end after all, writes none of its own.
TEST_F(Gate, ACallThatTheExitLeavesBehindHasItsRowAndOnlyOne) {
    std::stop_source quit;
    std::jthread running([&] { (void)call("stubborn", Json::object(), quit.get_token()); });
    // The call must be inside its run before the stop, or there would be no running call to
    // record.
    ASSERT_TRUE(test::eventually([&] { return runs == 1; }));
    quit.request_stop();
    EXPECT_EQ(gate.capability_gate.record_cut_off(), 1u);
    // A call already recorded is not counted again, so a second pass writes no second row.
    EXPECT_EQ(gate.capability_gate.record_cut_off(), 0u);
    const auto rows = audit_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.back().capability_name, "stubborn");
    EXPECT_EQ(rows.back().status, AuditStatus::Error);
    EXPECT_THAT(*rows.back().error_message, HasSubstr("Tavik 正在退出"));

    // Now the tool returns a normal result after all. The join makes sure the gate has finished
    // with the call before the rows are counted again.
    let_go.set_value();
    running.join();
    EXPECT_EQ(audit_rows().size(), 1u);
}

TEST_F(Gate, AnHttpExemptionCoversOneEndpointAndNothingLikeIt) {
    user.decision = {Kind::ApproveTimed, {.minutes = 5}};
    must(call("send", request("GET")));
    // From here on a prompt means a refusal, so a call that succeeds can owe it to the exemption
    // alone. The next one differs from the approved call just in the value of page, which the
    // exemption allows.
    user.decision = {Kind::Deny};
    EXPECT_TRUE(call("send", request("GET", "https://api.example/items?page=2")));

    // Returns a changed copy: update adds the members of more, replacing those of the same name,
    // and the comma yields args.
    const auto with = [](Json args, const Json& more) { return args.update(more), args; };
    const Json says_get = {{"extra_headers", {{"X-HTTP-Method-Override", "GET"}}}};
    const Json says_delete = {{"extra_headers", {{"X-HTTP-Method-Override", "DELETE"}}}};
    // Each case departs from the approved request: in method, path, an added query parameter, a
    // host that merely begins alike, the credential, a nested list of requests, or a header that
    // names another method.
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
        EXPECT_FALSE(call("send", other)) << other;
    }
    // The last case sends DELETE with a header that says GET. The prompt has to name the DELETE,
    // and offers no exemption.
    const auto overridden = user.asked.get().back();
    EXPECT_EQ(overridden.action_summary->verb, "DELETE 请求");
    EXPECT_FALSE(overridden.exemptible);
}

TEST_F(Gate, ALongBodyDoesNotHideWhichCredentialIsSent) {
    // The body stands before the credential's name, so a prompt that cut the arguments off after a
    // set length would lose the name.
    must(call("send", {{"body", std::string(5000, 'x')}, {"credential_name", "bank"}, {"url", "https://a.test"}}));
    EXPECT_THAT(dump_json(to_json(user.asked.get().back())), HasSubstr("bank"));
}

TEST_F(Gate, AnExemptionEndsWithItsTimeItsUsesOrTheUsersWord) {
    // Approves one call, then switches to Deny and calls again: the second success proves that the
    // exemption exists before a test ends it.
    const auto grant = [&](ApprovalDecision decision) {
        user.decision = decision;
        must(call("send", request("GET")));
        user.decision = {Kind::Deny};
        EXPECT_TRUE(call("send", request("GET")));
    };

    grant({Kind::ApproveTimed, {.minutes = 5}});
    clock.advance(5min + 1s);
    EXPECT_FALSE(call("send", request("GET")));

    grant({Kind::ApproveTimed, {.minutes = 5, .max_uses = 2}});
    (void)call("send", request("GET"));
    // The covered call inside grant and the unchecked call just above use up max_uses = 2, whether
    // or not the approved call itself counts, so this one meets the Deny.
    EXPECT_FALSE(call("send", request("GET")));

    grant({Kind::ApproveTimed, {.minutes = 5}});
    // The exemptions granted earlier have run out by now; the refusal that follows shows that the
    // revoked one was the one in force.
    EXPECT_TRUE(gate.exemptions.revoke(gate.exemptions.list().at(0).key));
    EXPECT_FALSE(call("send", request("GET")));
}

}  // namespace
}  // namespace tavik::gate
