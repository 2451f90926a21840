/*
 * Runs the real tavik-mcp program as a child process and talks to it as its client would, one
 * JSON-RPC message a line over its standard input and output. Behind it stands an HTTP server
 * whose replies each test scripts, so both sides of the bridge are in the test's hands. The
 * fixture first scripts a reply and writes the endpoint file that leads to the server; start()
 * then launches the bridge, ask() sends a request and reads its answer, and finish() closes the
 * input and hands back the log.
 */
#include "base/process.h"
#include "base/text.h"
#include "support/http_server.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace testing;

// Wraps the text, which must be valid JSON, as the desktop program's answer. The envelope holds
// neither an id nor a version, so the bridge has to match answers to calls without them.
Reply result(std::string_view text) {
    return Reply::json({{"result", json(text)}});
}

/// tavik-mcp, with a scripted server in the place of the desktop program.
class Bridge : public Test {
protected:
    // The bridge is not started here, so a test can still change the reply, the endpoint file or
    // the environment before it runs.
    Bridge() {
        answer_with(result(R"({"content": [{"type": "text", "text": "done"}]})"));
        publish(desktop.url("/mcp"));
    }

    void answer_with(Reply reply) { desktop.on("POST", "/mcp", std::move(reply)); }
    // Writing again changes what a running bridge finds there. The member "more" is one the bridge
    // has to put up with.
    fs::path publish(const std::string& url, std::string_view token = "file-token") const {
        return home.write(".com.brontex.tavik/endpoint.json", dump_json({{"url", url}, {"token", token}, {"more", 1}}));
    }

    // Nothing is inherited, so a proxy or a setting in the developer's own shell cannot change a
    // result. HOME is added here because the endpoint file lies below it.
    void start(EnvironmentPairs env = {}, const fs::path& program = program_path("tavik-mcp")) {
        env.emplace_back("HOME", home.path());
        std::ranges::copy(sanitizer_environment(), std::back_inserter(env));
        child.emplace(
            must(ChildProcess::start({.program = program, .inherit_env = false, .env = env}, {.err = Stdio::Pipe})));
    }

    void send(Json id, std::string_view method, Json params = Json::object()) {
        must(child->write(dump_json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) + "\n"));
    }
    // Takes the next line whichever request it answers; with several calls under way the id has to
    // be checked.
    Json next() { return json(must(child->output().read_line(30s)).value()); }
    /// The result, or else the error.
    Json ask(std::string_view method, std::string_view params = "{}") {
        // The id is the same for each question, so one must be answered before the next is asked.
        // The check of the id below catches an answer that belongs to another call.
        send("asked", method, json(params));
        const auto answer = next();
        EXPECT_EQ(answer["id"], "asked");
        return member(answer, has_member(answer, "result") ? "result" : "error");
    }
    Json call() { return ask("tools/call", R"({"name": "tool"})"); }
    std::string call_text() { return call()["content"][0]["text"]; }

    /// Hangs up, and returns the log.
    std::string finish(int exit_code = 0) {
        // An empty rest of the output means that the test has read each answer and that calls
        // dropped at the end are not answered late.
        const auto output = must(child->communicate({.timeout = 30s}));
        EXPECT_EQ(output.status.code, exit_code);
        EXPECT_EQ(output.out, "");
        return output.err;
    }

    TempHome home;
    HttpServer desktop;
    // Declared last and so destroyed first, while the server and the home folder it uses are still
    // there.
    std::optional<ChildProcess> child;
};

TEST_F(Bridge, ServesTheOfficialClient) {
    desktop.on("POST", "/mcp", [](const ReceivedRequest& request) {
        if (request.json()["method"] == "tools/list") {
            return result(R"({"tools": [{"name": "echo", "inputSchema": {"type": "object"}}]})");
        }
        // The arguments come back as the content, so the text the client reports has crossed the
        // bridge in both directions.
        return result(dump_json({{"content", {request.json()["params"]["arguments"]}}}));
    });
    auto env = sanitizer_environment();
    env.insert(env.end(), {{"TAVIK_MCP_URL", desktop.url("/mcp")}, {"TAVIK_TOKEN", "token"}});
    const auto output =
        must(run_process({.program = "node",
                          .args = {source_path("tests/bridge/official_client.mjs"), program_path("tavik-mcp")},
                          .env = env},
                         {.timeout = 60s}));
    ASSERT_TRUE(output.status.success()) << output.err;
    EXPECT_EQ(json(output.out), json(R"({"server": "tavik", "tools": ["echo"], "answer": "你好", "prompts": 5,
                                         "role": "user", "ping": {}})"));
}

TEST_F(Bridge, IntroducesItselfWithoutTheDesktopProgram) {
    // The variable takes the place of the endpoint file under HOME, which the constructor wrote
    // and which would lead to the server.
    start({{"TAVIK_ENDPOINT_FILE", ""}});
    // A version the bridge does not know is answered with one it speaks, not with an error.
    const auto greeting = ask("initialize", R"({"protocolVersion": "1999-01-01"})");
    EXPECT_EQ(greeting["protocolVersion"], "2025-11-25");
    EXPECT_EQ(greeting["serverInfo"]["version"], "0.1.0") << "the bridge is released apart from the program";
    EXPECT_THAT(greeting["instructions"], EndsWith("加一条。\r\n"));
    EXPECT_FALSE(has_member(ask("prompts/list")["prompts"][0], "arguments"));
    // The title is a number, not a string, so it counts as not filled in.
    EXPECT_THAT(
        ask("prompts/get",
            R"({"name": "gh-issue", "arguments": {"repo": "a/b", "title": 1}})")["messages"][0]["content"]["text"],
        StartsWith("请在 GitHub 仓库「a/b」提一个 issue：\n- 标题：<未填>\n"));
    EXPECT_EQ(ask("prompts/get", R"({"name": "X"})"), json(R"({"code": -32602, "message": "未知 prompt: X"})"));
    EXPECT_EQ(ask("resources/read"), json(R"({"code": -32601, "message": "resources/read"})"));
    EXPECT_EQ(ask("tools/list"), json(R"({"tools": [], "ttlMs": 0, "cacheScope": "private"})"));
    EXPECT_THAT(call_text(), HasSubstr("未找到运行中的主应用"));

    // A second greeting with a later version changes the shape of the answers: this list has a
    // resultType, which the tool list above lacked.
    ask("initialize", R"({"protocolVersion": "2026-07-28"})");
    EXPECT_EQ(ask("resources/list"), json(R"({"resources": [], "resultType": "complete"})"));
    EXPECT_THAT(finish(), AllOf(HasSubstr("读取 endpoint 文件失败:  —— "), HasSubstr("转发至 <待自愈>\n")));
}

TEST_F(Bridge, ForwardsOverOneConnectionAndNeverThroughAProxy) {
    const HttpServer proxy;
    // The client's name would break a header: the blanks, brackets, slash, é and line end are
    // dropped, leaving mycli1.0. The tool surface is trimmed and put in lower case, and the proxy
    // named here must see no request.
    start({{"TAVIK_CLIENT", " my (cli)/é1.0\r\n"},
           {"TAVIK_TOOL_SURFACE", " Hybrid "},
           {"TAVIK_TOKEN", "own-token"},
           {"http_proxy", proxy.url()}});
    EXPECT_THAT(ask("initialize")["instructions"], HasSubstr("精简工具面"));
    call();
    EXPECT_EQ(call(), json(R"({"content": [{"type": "text", "text": "done"}], "isError": false})"));

    const auto seen = desktop.last_request();
    // The id is the bridge's own count, 2 for the second call, and not the client's "asked". The
    // empty arguments were added on the way, since call() sends none.
    EXPECT_EQ(seen.body, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tool","arguments":{}}})");
    EXPECT_EQ(seen.header("authorization"), "Bearer own-token");
    EXPECT_EQ(seen.header("user-agent"), "tavik-mcp/0.1.0 (mycli1.0)");
    EXPECT_EQ(seen.header("x-tavik-tool-surface"), "hybrid");
    EXPECT_EQ(seen.connection, 1);
    EXPECT_THAT(proxy.requests(), IsEmpty());
}

TEST_F(Bridge, FollowsTheDesktopProgramToANewPort) {
    auto earlier = std::make_unique<HttpServer>();
    const auto earlier_url = earlier->url("/mcp");
    earlier->on("POST", "/mcp", result(R"({"tools": [{"name": "a", "inputSchema": {}}], "ttlMs": 5000})"));
    publish(earlier_url);
    start();
    // This answer is what the bridge falls back on once the server is gone.
    EXPECT_EQ(ask("tools/list")["ttlMs"], 5000);

    earlier.reset();
    // The remembered tools are served with a lifetime of 0 instead of 5000, so the client does not
    // hold on to an old list.
    EXPECT_EQ(ask("tools/list"),
              json(R"({"tools": [{"name": "a", "inputSchema": {}}], "ttlMs": 0, "cacheScope": "private"})"));
    // The bridge keeps running; its next call has to find the new address and token by reading the
    // file again.
    publish(desktop.url("/mcp"), "new-token");
    EXPECT_EQ(call_text(), "done");
    EXPECT_EQ(desktop.last_request().header("authorization"), "Bearer new-token");
    // Both tokens of this test end in "-token", so one check shows that neither reached the log.
    EXPECT_THAT(finish(),
                AllOf(HasSubstr("第 2/3 次，300ms 后重试"), HasSubstr("回退缓存: 无法连接 Tavik（" + earlier_url),
                      HasSubstr("endpoint 刷新: " + earlier_url), Not(HasSubstr("-token"))));
}

TEST_F(Bridge, ADevelopmentCopyReadsItsOwnEndpointFile) {
    // The copy has the same bytes, so only its name or place can tell it to read another folder.
    // The first call fails although the ordinary file exists; after the rename the same process
    // finds its own.
    fs::copy_file(program_path("tavik-mcp"), home / "tavik-mcp-dev");
    start({}, home / "tavik-mcp-dev");
    EXPECT_THAT(call_text(), HasSubstr("未找到运行中的主应用"));
    fs::rename(home / ".com.brontex.tavik", home / ".com.brontex.tavik.dev");
    EXPECT_EQ(call_text(), "done");
}

TEST_F(Bridge, ReducesMalformedDescriptorsAndResults) {
    start();
    // Unknown members such as x go, and a negative lifetime becomes 0. One optional member of the
    // wrong type costs the tool its title and annotations but not its description. A missing
    // schema becomes an empty one, and entries whose name is no string are left out.
    answer_with(result(R"({"ttlMs": -1, "cacheScope": "public", "tools": [
        {"name": "whole", "title": "T", "inputSchema": {"z": 1, "a": 2}, "annotations": {"readOnlyHint": true}, "_meta": {}, "x": 1},
        {"name": "bad-hint", "title": "T", "description": "D", "inputSchema": {"a": 1}, "annotations": {"readOnlyHint": 1}},
        {"name": "no-schema"}, {"name": 7}, null]})"));
    EXPECT_EQ(ask("tools/list"), json(R"({"tools": [
        {"name": "whole", "title": "T", "inputSchema": {"z": 1, "a": 2}, "annotations": {"readOnlyHint": true}, "_meta": {}},
        {"name": "bad-hint", "description": "D", "inputSchema": {"a": 1}},
        {"name": "no-schema", "inputSchema": {}}], "ttlMs": 0, "cacheScope": "public"})"));

    // A content block without a type is kept as text that holds its JSON.
    answer_with(result(R"({"content": [{"data": 1}], "isError": true, "structuredContent": {"a": 1}, "x": 1})"));
    EXPECT_EQ(call(), json(R"({"content": [{"type": "text", "text": "{\"data\":1}"}], "isError": true,
                               "structuredContent": {"a": 1}})"));
    // The string "true" is no boolean and counts as false, a null structuredContent is left out,
    // and missing content becomes one empty text block.
    answer_with(result(R"({"isError": "true", "structuredContent": null})"));
    EXPECT_EQ(call(), json(R"({"content": [{"type": "text", "text": ""}], "isError": false})"));
}

TEST_F(Bridge, ExplainsEachFailureAndRepeatsNoCall) {
    start();
    const std::vector<std::pair<Reply, std::string>> cases = {
        {{401, "denied"}, "tavik HTTP 401 : denied"},
        {Reply::redirect(desktop.url("/elsewhere"), 307), "tavik HTTP 307 : moved"},
        {{200, R"({"result": null})"}, "主应用响应既无 result 也无 error"},
        {{200, R"({"error": {"code": "1", "message": ""}})"}, "主应用响应解析失败: "},
        {Reply::hang_up(), "连接 Tavik 失败: "},
        {result("{}").cut_after(3), "主应用响应解析失败: "},
    };
    for (const auto& [reply, text] : cases) {
        answer_with(reply);
        const auto answer = call();
        EXPECT_THAT(answer["content"][0]["text"], StartsWith(text));
        EXPECT_EQ(answer["isError"], true);
    }
    // One request for each case: a call may have taken effect before its answer was lost, so
    // sending it again could do the work twice. It also shows that the redirect was not followed.
    EXPECT_EQ(desktop.requests().size(), cases.size());

    // An error wins over a result sent beside it. The code -32601, which in JSON-RPC means an
    // unknown method, is passed on as -32603; -32602 stays.
    for (const auto& [code, passed_on] : {std::pair(-32602, -32602), {-32601, -32603}}) {
        answer_with(Reply::json({{"result", 1}, {"error", {{"code", code}, {"message", "no"}}}}));
        EXPECT_EQ(call(), (Json{{"code", passed_on}, {"message", "no"}}));
    }
}

TEST_F(Bridge, HangsUpOnCancelledCallsAndOnItsOwnEnd) {
    answer_with(Reply::silence());
    start();
    // 34 calls against a server that does not answer: 32 go out and fill the bridge's limit, while
    // 33 and 34 wait inside it. The ping below must still be answered.
    for (int id = 1; id <= 34; ++id) send(id, "tools/call", {{"name", std::to_string(id)}});
    desktop.wait_for_requests(32);
    EXPECT_EQ(ask("ping"), Json::object());
    EXPECT_EQ(desktop.requests().size(), 32U);

    // 33 is cancelled first, while it waits, so that it cannot take the place that cancelling 1
    // sets free. The 33rd request to arrive is therefore call 34.
    for (const int id : {33, 1}) send(nullptr, "notifications/cancelled", {{"requestId", id}});
    desktop.wait_for_hang_ups(1);
    desktop.wait_for_requests(33);
    EXPECT_EQ(desktop.last_request().json()["params"]["name"], "34");

    finish();
    // One hang-up for the cancelled call and 32 for those still open when the bridge ends.
    desktop.wait_for_hang_ups(33);
}

TEST_F(Bridge, SurvivesHostileInput) {
    start();
    // Broken UTF-8, an object cut off after a NUL, deep nesting, a line of 17 MiB and messages of
    // the wrong shape. The explicit length 5 keeps the NUL in the string and leaves out the
    // closing brace. Each line must bring one error, and the same process must go on serving.
    for (const auto& line :
         {std::string("{\"a\xff"), std::string("{\"a\0\"}", 5), std::string(100000, '['), std::string(17 << 20, ' '),
          std::string(R"({"jsonrpc": "2.0", "id": 1, "method": ")") + "\xff\xfe\"}",
          std::string(R"(["2.0", 1, "ping"])"), std::string(R"({"id": 1, "method": 2})"),
          std::string(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": 3})")}) {
        must(child->write(line + "\n"));
        EXPECT_TRUE(has_member(next(), "error")) << line.substr(0, 50);
    }
    EXPECT_EQ(ask("tools/call", R"({"name": "tool", "arguments": [1]})")["code"], -32602);
    EXPECT_EQ(call_text(), "done");
}

TEST_F(Bridge, FailsWhenTheClientLeavesBeforeItBegins) {
    start();
    // The input closes before any request, which counts as a failed start and ends with 1; after a
    // request the same closing ends with 0.
    EXPECT_THAT(finish(1), HasSubstr("Error: 启动 MCP stdio server 失败\n\nCaused by:\n    "));
}

TEST_F(Bridge, LoadsNoHeavyLibraries) {
    start();
    call();
    // Read after a call, so that a library loaded on first use would show, and while the child
    // lives, since its maps go with it.
    EXPECT_THAT(must(read_file(fmt::format("/proc/{}/maps", child->pid()))),
                Not(ContainsRegex("lib(curl|ssl|crypto|secret|glib)")));
}

}  // namespace
}  // namespace tavik::test
