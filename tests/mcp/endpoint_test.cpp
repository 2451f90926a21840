/*
 * Runs the MCP service over loopback HTTP and checks what agents, scripts and the app's own page
 * get back. The fixture starts the service on its own port with two credentials and four small
 * tools. Tests mint tokens through the page's commands, then use them as HTTP clients. Both sides
 * share one vault, gate and clock, so a change made by a command, by SQL or by advancing the clock
 * shows in a later answer or audit row. The tests of the exit call the router directly and need no
 * server.
 */
#include <semaphore>

#include "base/process.h"
#include "gate/test_gate.h"
#include "mcp/chat_tools.h"
#include "mcp/mcp_service.h"
#include "support/command_harness.h"
#include "support/loopback_ports.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using namespace mcp;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// TestGate supplies the vault, keyring, gate and clock. As a base it is built before the members
// below, which take references to them or use them in the constructor.
class Endpoint : public testing::Test, public TestGate {
protected:
    // Credentials, tools and commands are all in place before the service starts, so the first
    // request already finds them.
    Endpoint() {
        add_credential("mine", CredentialKind::Custom, "value-of-mine");
        // Exists so that a token limited to "mine" has something it must be refused.
        add_credential("theirs", CredentialKind::Custom, "value-of-theirs");
        install({tool("echo", [](gate::ExecContext&,
                                 const Json& args) { return gate::ToolOutput{.text = "echoed", .structured = args}; }),
                 tool("open", std::bind_front(&Endpoint::open_credential, this)),
                 tool("uses_theirs", [](gate::ExecContext&, const Json&) { return gate::ToolOutput{}; }, {"theirs"}),
                 tool("wait", std::bind_front(&Endpoint::wait_for_stop, this))});
        // The check reads the flag each time a command runs, so a test can turn verification off
        // after the fixture is built.
        register_mcp_commands(page.table, mcp, http, clock,
                              [this] { return verified ? Status() : reveal_auth_required("verify"); });
        register_chat_tool_commands(page.table, gate, lock_flag, clock);
        mcp.start();
    }

    // Any JSON object passes the input schema. secret_refs names the credentials that a tool
    // declares up front, whether or not its body touches them: "uses_theirs" does nothing, so a
    // refusal to run it can rest only on that declaration.
    static gate::Builtin tool(std::string name, gate::RunTool run, std::vector<std::string> secret_refs = {}) {
        return {.name = name,
                .description = "-",
                .input_schema = {{"type", "object"}},
                .secret_refs = secret_refs,
                .read_only = true,
                .run = run};
    }

    // Resolves with the access of the call itself, so the caller's scope decides and a refusal
    // goes back through TRY. The text returned here is the plain value; the mask that a test
    // expects is put on after the tool returns. The arguments must hold a string "name".
    Result<gate::ToolOutput> open_credential(gate::ExecContext& call, const Json& args) const {
        return gate::ToolOutput{
            TRY(vault->access.resolve_credential_for_tool(call.access, "open", *string_at(args, "name")))
                .value.expose()};
    }

    // Signals waiting once it runs, then sleeps until the stop or 60 seconds. Only a sleep cut
    // short releases stopped, and the tests wait 30 seconds for that, so a stop that never comes
    // fails the test instead of passing late.
    Result<gate::ToolOutput> wait_for_stop(gate::ExecContext& call, const Json&) {
        waiting.release();
        if (!sleep_for(60s, call.stop)) stopped.release();
        return cancelled();
    }

    // Comes with a token that the server accepts without the mcp_tokens table; with_token or
    // with_header replaces it.
    McpClient client() const { return McpClient(home); }

    // Mints a token with the given limits through the page's command, as a user would, and returns
    // a client that carries it. The name is fixed, which is why refusals and audit rows speak of
    // "agent".
    McpClient scoped(Json input) const {
        input["name"] = "agent";
        return client().with_token(*string_at(page.call("vault_create_mcp_token", {{"input", input}}), "token"));
    }

    // Keeps the order of the answer, so that ElementsAre checks order as well as content.
    static std::vector<std::string> names_listed_to(const McpClient& caller) {
        std::vector<std::string> names;
        for (const auto& listed : caller.list_tools()) names.push_back(*string_at(listed, "name"));
        return names;
    }

    // Sends a ping, which needs no tool and leaves no audit row, so only the token is put to the
    // test. Any status but 401 reads as "(accepted)".
    static std::string refusal_of(const McpClient& caller) {
        const auto answer = caller.request("POST", "/mcp", R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})");
        return answer.status == 401 ? *string_at(json(answer.body)["error"], "message") : "(accepted)";
    }

    bool verified = true;
    desktop::LockFlag lock_flag;
    // Both semaphores stand before mcp and are thus destroyed after it, since a tool on a server
    // thread may still release them.
    std::binary_semaphore waiting{0};
    std::binary_semaphore stopped{0};
    // A port of its own, which no other test's server takes once this one has stopped.
    const uint16_t port = unused_port();
    // Must follow port, because members are initialised in the order of their declaration.
    McpService mcp{home.folders(), keyring, *vault, gate, clock, {port, port}};
    CommandHarness page;
};

// The cases run one after another against the same server, so one that brought it down would fail
// those after it.
TEST_F(Endpoint, AnswersEachBadRequestAndGoesOn) {
    const std::string ping = R"({"jsonrpc": "2.0", "id": 7, "method": "ping"})";
    // Trailing spaces are legal JSON whitespace, so the body stays a valid ping at any size. The
    // size must be at least that of the ping, or the subtraction wraps round.
    const auto padded = [&](size_t size) { return ping + std::string(size - ping.size(), ' '); };
    // Each row holds method, path, body, expected status and a part of the expected answer; an
    // empty part matches any answer. The size limit is tried on both sides: 2 * 1024 * 1024 =
    // 2097152 bytes pass and one more gives 413. A million open brackets must end as a parse
    // error, not as an exhausted stack.
    const std::tuple<const char*, const char*, std::string, int, const char*> cases[] = {
        {"GET", "/mcp", "", 405, ""},
        {"GET", "/health", "", 405, ""},
        {"POST", "/metrics", "", 405, ""},
        {"POST", "/other", ping, 404, ""},
        {"POST", "/mcp", padded(2'097'153), 413, ""},
        {"POST", "/mcp", "{", 400, "Failed to parse the request body as JSON"},
        {"POST", "/mcp", std::string(1'000'000, '['), 400, "Failed to parse"},
        {"POST", "/mcp", "\"\xff\"", 400, "Failed to parse"},
        {"POST", "/mcp", "[" + ping + "]", 400, R"("id":null,"error":{"code":-32700)"},
        {"POST", "/mcp", R"({"jsonrpc": "1.0", "id": 7, "method": "ping"})", 400, R"("id":7,"error":{"code":-32600)"},
        {"POST", "/mcp", R"({"jsonrpc": "2.0", "id": null, "method": "tools/call", "params": {"name": "echo"}})", 202,
         ""},
        {"POST", "/mcp", R"({"jsonrpc": "2.0", "id": "a", "method": "Ping"})", 200,
         R"("id":"a","error":{"code":-32601)"},
        {"POST", "/mcp", R"({"jsonrpc": "2.0", "id": 0, "method": "tools/call"})", 200, "-32602"},
        {"POST", "/internal/resolve", "{}", 422, "names"},
        {"POST", "/mcp", padded(2'097'152), 200, R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {"POST", "/health", "", 200, R"({"ok":true,"service":"tavik"})"},
    };
    for (const auto& [method, path, body, status, text] : cases) {
        const auto answer = client().request(method, path, body);
        EXPECT_EQ(answer.status, status) << path << body.substr(0, 80);
        EXPECT_THAT(answer.body, HasSubstr(text));
    }
    // The body is a good ping, so the media type alone decides. A "+json" suffix counts as JSON in
    // any letter case and with parameters after it.
    EXPECT_EQ(client().with_header("content-type", "text/plain").request("POST", "/mcp", ping).status, 415);
    EXPECT_EQ(
        client().with_header("content-type", "Application/x+JSON; charset=utf-8").request("POST", "/mcp", ping).status,
        200);
    // Neither refusals nor pings are audited, and the tools/call with a null id left no row
    // either.
    EXPECT_THAT(audit_rows(), IsEmpty());
}

// By method or path alone, these requests would get 200, 405 and 404. A 403 for all three shows
// that the origin is checked first.
TEST_F(Endpoint, RefusesForeignOriginsOnEveryPath) {
    // Several only look local: a loopback address as the start of a longer host name, or localhost
    // as the user part before an @. Others differ in scheme, its letter case or a character after
    // the host.
    for (const auto* origin : {"null", "http://127.0.0.1.evil.example", "http://localhost@evil.example",
                               "HTTP://localhost", "https://192.168.1.2", "file://localhost", "http://localhost/é"}) {
        for (const auto* path : {"/metrics", "/mcp", "/other"})
            EXPECT_EQ(client().with_header("origin", origin).request("GET", path).status, 403) << origin;
    }
    // Loopback is accepted by name, IPv4 or IPv6, over either scheme, on any port and with a
    // closing slash.
    for (const auto* origin : {"http://localhost:5173", "https://127.0.0.1", "http://[::1]:8080/"}) {
        EXPECT_EQ(client().with_header("origin", origin).request("GET", "/metrics").status, 200) << origin;
    }
}

TEST_F(Endpoint, RefusesEveryTokenButAnActiveOneFromItsAddresses) {
    // One message covers an unknown token, a revoked one and a wrong address, so the answer
    // doesn't tell which it was.
    const std::string unknown = "Token 不匹配、已吊销或来源 IP 不在白名单";
    EXPECT_EQ(refusal_of(client().with_header("authorization", "")), "缺少 Authorization header");
    EXPECT_EQ(refusal_of(client().with_header("authorization", "bearer x")), "Authorization 必须使用 Bearer 方案");
    EXPECT_EQ(refusal_of(client().with_token("wrong")), unknown);
    EXPECT_EQ(refusal_of(scoped({{"ip_allowlist", {"10.0.0.0/8"}}})), unknown);

    // An entry that can't be read is passed over and doesn't spoil the one after it.
    const auto agent = scoped({{"ip_allowlist", {"nonsense", "127.0.0.0/8"}}});
    EXPECT_EQ(refusal_of(agent), "(accepted)");
    // The token just accepted on /mcp opens none of the internal paths.
    EXPECT_EQ(agent.request("GET", "/internal/list-credentials").body, R"({"error":"Bearer Token 不匹配"})");
    EXPECT_EQ(agent.request("POST", "/internal/resolve", R"({"names": ["mine"]})").status, 401);
    EXPECT_EQ(agent.request("POST", "/internal/check-leak", R"({"text": ""})").status, 401);

    // Two tokens exist by now. The front one has to be the agent's, since revoking it below is
    // what shuts the agent out.
    const auto token = must(mcp.tokens.list()).front();
    EXPECT_EQ(token.last_used_at, clock.unix_seconds());
    EXPECT_EQ(page.call("vault_revoke_mcp_token", {{"id", token.id}}), true);
    // The second revocation finds nothing left to change and says so with false.
    EXPECT_EQ(page.call("vault_revoke_mcp_token", {{"id", token.id}}), false);
    EXPECT_EQ(refusal_of(agent), unknown);

    // With the table gone the lookup itself fails, which must refuse the agent, with a message of
    // its own. The default client still gets in, as its token isn't kept there.
    must(vault->db.execute("DROP TABLE mcp_tokens"));
    EXPECT_EQ(refusal_of(agent), "Token 校验失败");
    EXPECT_EQ(refusal_of(client()), "(accepted)");
}

// Both limits apply at once: "uses_theirs" is on the capability list, yet it refers to a
// credential outside the visible ones, so only "open" remains.
TEST_F(Endpoint, AScopedTokenSeesAndCallsOnlyWhatItMay) {
    const auto agent =
        scoped({{"allowed_capabilities", {"open", "uses_theirs"}}, {"visible_credential_names", {"mine"}}});
    EXPECT_THAT(names_listed_to(agent), ElementsAre("open"));
    // The search, describe and invoke tools see the same narrowed set, so they offer no way round
    // the list.
    EXPECT_EQ(agent.call_tool("tavik_search").text, "共 1 个能力：open");
    EXPECT_TRUE(agent.call_tool("tavik_describe", {{"name", "echo"}}).is_error);
    EXPECT_EQ(agent.call_tool("tavik_invoke", {{"name", "echo"}}).text,
              "Token「agent」无权调用能力 echo（该能力不在此 token 的能力白名单内）");
    EXPECT_EQ(agent.call_tool("uses_theirs").text, "Token「agent」无权调用能力 uses_theirs（引用了授权范围外的凭据）");
    // Calls refused by scope never reach a tool and leave no audit row.
    EXPECT_THAT(audit_rows(), IsEmpty());

    // The tool returned "value-of-mine"; the agent gets only the mask.
    EXPECT_EQ(agent.call_tool("open", {{"name", "mine"}}).text, "●●●●●●●●");
    EXPECT_TRUE(agent.call_tool("open", {{"name", "theirs"}}).is_error);
    EXPECT_EQ(audit_rows().at(0).token_name, "agent");
    EXPECT_EQ(audit_rows().at(0).caller, "tavik-tests");
}

// The scope starts without limits, stored as null. Each column is then overwritten with something
// that isn't a list of strings: no JSON at all, an object, a list holding a number. Reading any of
// them as "no limit" would widen the token, so each must allow nothing. The damage adds up, and
// the addresses come last because nothing gets through after that.
TEST_F(Endpoint, AScopeThatCannotBeReadAllowsNothing) {
    const auto agent = scoped(Json::object());
    must(vault->db.execute("UPDATE mcp_tokens SET visible_credential_names = 'x'"));
    EXPECT_TRUE(agent.call_tool("open", {{"name", "mine"}}).is_error);
    must(vault->db.execute("UPDATE mcp_tokens SET allowed_capabilities = '{}'"));
    EXPECT_THAT(names_listed_to(agent), IsEmpty());
    must(vault->db.execute("UPDATE mcp_tokens SET ip_allowlist = '[1]'"));
    EXPECT_NE(refusal_of(agent), "(accepted)");
}

TEST_F(Endpoint, TokensAreCheckedTidiedAndMintedOnlyAfterVerification) {
    // Wraps the input as the command expects it, so each case shows only the fields that matter.
    const auto create = [](const char* input) { return Json{{"input", json(input)}}; };
    EXPECT_THAT(page.failure("vault_create_mcp_token", create(R"({"name": " "})")), HasSubstr("名称不能为空"));
    EXPECT_THAT(page.failure("vault_create_mcp_token", create(R"({"name": "a", "visible_credential_names": ["x"]})")),
                HasSubstr("凭据名不存在或已删除: x"));
    EXPECT_THAT(page.failure("vault_create_mcp_token", create(R"({"name": "a", "allowed_capabilities": ["x"]})")),
                HasSubstr("能力不存在: x"));

    // Input is tidied before it is stored: " a " becomes "a", the capabilities "wait", " echo",
    // "wait" become "echo", "wait", and a list that is empty or holds only blanks becomes null,
    // which means no limit.
    auto info = page.call(
        "vault_create_mcp_token",
        create(
            R"({"name": " a ", "visible_credential_names": [], "allowed_capabilities": ["wait", " echo", "wait"], "ip_allowlist": [" "]})"))
                    ["info"];
    // The list must repeat exactly what creation reported.
    EXPECT_EQ(page.call("vault_list_mcp_tokens"), Json::array({info}));
    EXPECT_THAT(
        dump_json(info),
        HasSubstr(
            R"("name":"a","visible_credential_names":null,"allowed_capabilities":["echo","wait"],"ip_allowlist":null)"));
    EXPECT_EQ(page.call("vault_delete_mcp_token", {{"id", info["id"]}}), true);

    const auto running = page.call("vault_mcp_reveal_token");
    // A reset hands out a new token, while reveal goes on giving the one that the running server
    // uses.
    EXPECT_NE(page.call("vault_reset_mcp_token"), running);
    EXPECT_EQ(page.call("vault_mcp_reveal_token"), running);

    // From here the check fails, and every command that would hand out a token must refuse, even
    // with valid input.
    verified = false;
    for (const auto* command : {"vault_create_mcp_token", "vault_reset_mcp_token", "vault_mcp_reveal_token"}) {
        EXPECT_THAT(page.failure(command, create(R"({"name": "a"})")), HasSubstr("REVEAL_AUTH_REQUIRED"));
    }
}

TEST_F(Endpoint, AgreesOnAProtocolVersion) {
    // A version that the server knows is echoed; for an unknown one it answers with a version of
    // its own choice and no error.
    const auto greeting = client().rpc("initialize", {{"protocolVersion", "2025-06-18"}})["result"];
    EXPECT_EQ(greeting["protocolVersion"], "2025-06-18");
    EXPECT_EQ(greeting["serverInfo"], (Json{{"name", "tavik"}, {"version", "3.0.1"}}));
    EXPECT_EQ(client().rpc("initialize", {{"protocolVersion", "1999-01-01"}})["result"]["protocolVersion"],
              "2026-07-28");

    // A version named in a single request is stricter: an unsupported one fails the call, and the
    // error carries the same list that server/discover gives.
    auto error =
        client().rpc("ping", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2024-10-07"}}}})["error"];
    EXPECT_EQ(error["code"], -32022);
    EXPECT_EQ(error["data"]["supported"], client().rpc("server/discover")["result"]["supportedVersions"]);
}

TEST_F(Endpoint, TheLeanSurfaceFollowsRecentUse) {
    // The odd letter case shows that the header's value is compared without regard to case.
    const auto lean = client().with_header("x-tavik-tool-surface", "HyBrid");
    // This call is the recent use that puts "echo" on the short list below, ahead of the three
    // fixed tools.
    EXPECT_EQ(lean.call_tool("tavik_invoke", json(R"({"name": "echo", "arguments": {"a": 1}})")).structured,
              json(R"({"a": 1})"));
    EXPECT_THAT(names_listed_to(lean), ElementsAre("echo", "tavik_search", "tavik_describe", "tavik_invoke"));
    // After 91 days the use no longer counts, and the three fixed tools are left.
    clock.advance(91 * 24h);
    EXPECT_EQ(names_listed_to(lean).size(), 3u);
}

TEST_F(Endpoint, AHangUpStopsTheRunAndOthersAreServedMeanwhile) {
    {
        // Lives only to the end of this block, where its destructor drops the connection; that is
        // the hang-up.
        const auto call = client().begin_call("wait");
        // Makes sure that the first call is running before the second is sent, or the test would
        // prove nothing about serving both at once.
        ASSERT_TRUE(waiting.try_acquire_for(30s));
        EXPECT_EQ(client().call_tool("echo").text, "echoed");
    }
    EXPECT_TRUE(stopped.try_acquire_for(30s));
    // The tool releases stopped before it returns, so its audit row may not exist yet. Stopping
    // the server first settles the two rows, one for each call.
    mcp.server.stop();
    EXPECT_EQ(audit_rows().size(), 2u);
}

// What an agent gets for a call that the exit could not wait for: an answer to its own request, as a failed call.
TEST(EndpointAtExit, ACallCutOffIsAnsweredAsCancelledInItsOwnTerms) {
    // Builds the answer straight from a request.
    const auto cut_off = [](std::string path, std::string body) {
        return Router::cut_off({.method = "POST", .path = std::move(path), .body = std::move(body)});
    };
    // A tool call fails inside a normal result with status 200, other methods get a JSON-RPC error
    // under their own id, and what can't be read as a request or isn't for /mcp gets a plain 503.
    const auto call = cut_off("/mcp", R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": {}})");
    EXPECT_EQ(call.status, 200);
    const auto answer = json(call.body);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"]["isError"], true);
    EXPECT_THAT(dump_json(answer["result"]["content"]), HasSubstr("Tavik 正在退出"));

    const auto other = json(cut_off("/mcp", R"({"jsonrpc": "2.0", "id": "a", "method": "tools/list"})").body);
    EXPECT_EQ(other["id"], "a");
    EXPECT_EQ(other["error"]["code"], -32603);
    EXPECT_EQ(cut_off("/mcp", "not json").status, 503);
    EXPECT_EQ(cut_off("/internal/resolve", "{}").status, 503);
}

TEST_F(Endpoint, ScriptsLearnNamesAndLeaksButNoValues) {
    EXPECT_THAT(client().request("GET", "/internal/list-credentials").body,
                HasSubstr(R"({"name":"mine","kind":"custom","account":null,"expires_at":null})"));

    // Sends the request anew each time, so the same text can be checked before and after the clock
    // moves.
    const auto check = [&] {
        return json(
            client().request("POST", "/internal/check-leak", R"({"text": "value-of-mine value-of-mine"})").body);
    };
    // Only a value that was handed out recently is looked for, so the credential has to be opened
    // first.
    client().call_tool("open", {{"name", "mine"}});
    // The text holds the value twice, yet the name is reported once.
    EXPECT_EQ(check()["leaked"], Json::array({"mine"}));
    // Eleven minutes later the value is no longer remembered, so the same text counts as clean.
    clock.advance(11min);
    EXPECT_EQ(check(), json(R"({"leaked": [], "sanitized": null, "active_bag_size": 0})"));
}

// One sync of the log for a script's whole request: the uses are written in its audit row's commit.
TEST_F(Endpoint, AScriptsCredentialsAreCountedInTheCommitOfItsAuditRow) {
    // Comes before the count of commits is taken, so that its own write isn't included.
    must(vault->settings.set("local_resolve_enabled", "1"));
    const auto commits = vault->db.commits();
    const auto answer = client().request("POST", "/internal/resolve", R"({"names": ["mine", "theirs", "absent"]})");
    const auto taken = vault->db.commits() - commits;
    std::cout << fmt::format("three names resolved, two of them there: {} commits\n", taken);

    // The absent name is left out of the values and doesn't fail the request.
    EXPECT_EQ(json(answer.body)["values"], json(R"({"mine": "value-of-mine", "theirs": "value-of-theirs"})"));
    EXPECT_EQ(taken, 1u);
    for (const auto* name : {"mine", "theirs"}) EXPECT_EQ(must(vault->rows.named(name)).use_count, 1) << name;
    EXPECT_EQ(audit_rows().back().credential_names, (std::vector<std::string>{"mine", "theirs"}));
}

TEST_F(Endpoint, MetricsCountWhatHappenedAndPrometheusReadsThem) {
    client().call_tool("echo");
    client().call_tool("absent");
    // Adds the third request to the total: it is refused before any tool, so the tool calls stay
    // at two.
    refusal_of(client().with_token("wrong"));
    const auto metrics = client().request("GET", "/metrics").body;
    for (const auto* line :
         {"tavik_mcp_requests_total 3", "tavik_mcp_errors_total 1", "tavik_mcp_tool_calls_total {status=\"all\"} 2",
          "tavik_mcp_tool_calls_total {status=\"error\"} 1", "tavik_credentials_active 2",
          "tavik_capabilities_total 4"}) {
        // The line breaks on both sides force a whole line to match, so a count of 2 can't pass as
        // the start of 20.
        EXPECT_THAT(metrics, HasSubstr(fmt::format("\n{}\n", line)));
    }

    // Its only objections are to names, which dashboards rely on.
    const auto checked = run_process({"promtool", {"check", "metrics"}}, {.input = metrics}).value();
    // Compared in full, so any further objection to the metrics fails the test. It needs promtool
    // on the path.
    EXPECT_EQ(checked.err,
              "tavik_audit_logs_total non-counter metrics should not have \"_total\" suffix\n"
              "tavik_capabilities_total non-counter metrics should not have \"_total\" suffix\n"
              "tavik_uptime_seconds counter metrics should have \"_total\" suffix\n");
}

TEST_F(Endpoint, TheProbeReachesTheServerPastAnyProxy) {
    // A probe that honoured this proxy would go to port 9 and miss the server.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    // The latency is 0 because the test's clock stands still during the call.
    EXPECT_EQ(page.call("vault_mcp_probe"),
              json(R"({"ok": true, "latencyMs": 0, "protocolVersion": "2024-11-05", "toolCount": 4})"));
    // The environment belongs to the whole process, so later tests would inherit the proxy.
    unsetenv("http_proxy");

    mcp.server.stop();
    // A server that can't be reached is reported inside the answer; the command itself still
    // succeeds.
    EXPECT_THAT(*string_at(page.call("vault_mcp_probe"), "error"), testing::StartsWith("无法连接到 MCP 端点: "));
}

TEST_F(Endpoint, TheChatCallsThroughTheGateUnlessTheAppIsLocked) {
    EXPECT_EQ(
        page.call("mcp_list_tools_for_chat")[0],
        json(R"({"name": "echo", "description": "-", "input_schema": {"type": "object"}, "requireConfirm": false})"));
    const auto input = json(R"({"input": {"tool": "echo", "args": {"a": 1}}})");
    // The chat gets the tool's text and structured output as they are, with a duration of 0 from
    // the standing clock.
    EXPECT_EQ(page.call("mcp_invoke", input),
              json(R"({"text": "echoed", "is_error": false, "duration_ms": 0, "structured": {"a": 1}})"));
    // An unknown tool comes back as text that the chat can show, whereas the lock below fails the
    // command.
    EXPECT_THAT(*string_at(page.call("mcp_invoke", json(R"({"input": {"tool": "absent"}})")), "text"),
                testing::StartsWith("调用失败: "));
    EXPECT_EQ(audit_rows().at(0).caller, "内置对话");

    // The same input that just worked is now refused, so the lock alone makes the difference.
    lock_flag.set(true);
    EXPECT_THAT(page.failure("mcp_invoke", input), HasSubstr("APP_LOCKED"));
}

}  // namespace
}  // namespace tavik::test
