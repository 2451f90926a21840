/*
 * Plays a scripted forge for tool tests and compares what a tool sends and answers with what its
 * case expects. `check` takes cases in order; for each, `check_case` scripts the replies, runs the
 * tool through `call`, and looks only at the requests recorded since. The server and its record
 * are shared by all cases of a fixture, so a test can still inspect the last request afterwards.
 */
#include "forges/test_forge.h"

#include "base/text.h"
#include "support/programs.h"

namespace tavik::test {

// Members are initialized in the order of their declaration, so `server` must stay declared before
// `addresses` and `http`, which take its URLs and TLS setup, and `forges` after both.
TestForge::TestForge()
    : addresses{.github = server.url(),
                .github_upload = server.url("/upload"),
                .gitee = server.url("/gitee"),
                .gitcode = server.url("/gitcode")},
      http(proxy, server.enable_tls()),
      forges{vault->access, http, addresses} {}

void TestForge::add_tools(std::vector<gate::Builtin> tools) {
    std::ranges::move(tools, std::back_inserter(tools_));
}

Result<gate::ToolOutput> TestForge::call(const std::string& tool, const Json& args, std::stop_token stop) {
    auto all_args = usual_args;
    all_args.update(args);
    const auto found = std::ranges::find(tools_, tool, &gate::Builtin::name);
    // Thrown and not returned, since a returned failure would be compared as if the tool had given
    // it.
    if (found == tools_.end()) throw std::runtime_error("no tool " + tool);
    gate::ExecContext context{.stop = std::move(stop), .capability = tool};
    return found->run(context, all_args);
}

void TestForge::check(const std::vector<ToolCase>& cases) {
    for (const auto& expected : cases) check_case(expected);
}

// Writes GitHub's requests to a file and returns what the Python script prints about them. The
// other forges' requests are skipped by path, and "/upload" is cut off because it exists only on
// this server: "/upload/repos" is listed as "/repos".
std::string TestForge::github_misfits(const std::vector<ReceivedRequest>& requests) const {
    auto list = Json::array();
    for (const auto& request : requests) {
        if (request.path.starts_with("/gitee/") || request.path.starts_with("/gitcode/")) continue;
        list.push_back({{"method", request.method},
                        {"path", strip_prefix(request.path, "/upload").value_or(request.path)},
                        {"query", request.query},
                        {"body", request.body}});
    }
    return python_output("tests/forges/github/check_requests.py", {home.write("requests.json", dump_json(list))});
}

namespace {

/// What a forge tells apart, by name; the connection's own headers and the client's "Accept: */*" are left out.
std::string forge_headers(const ReceivedRequest& request) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) {
        const auto lower = ascii_lower(name);
        if (is_one_of(lower, {"host", "content-length", "accept-encoding", "connection"})) continue;
        if (lower == "accept" && value == "*/*") continue;
        lines.push_back(fmt::format("{}: {}\n", name, value));
    }
    // Sorted so that the order of sending doesn't matter. Each line keeps its closing newline,
    // which the expected `headers` must have too.
    std::ranges::sort(lines);
    return join(lines, "");
}

}  // namespace

void TestForge::check_case(const ToolCase& expected) {
    SCOPED_TRACE(expected.tool + " " + expected.args);
    std::vector<Reply> replies;
    std::vector<std::string> wanted;
    for (const auto& exchange : expected.exchanges) {
        replies.push_back(exchange.reply);
        // The spaces stand even when the body is empty, here and in `sent` below: a plain GET is
        // "GET /things " on both sides.
        wanted.push_back(exchange.request + " " + exchange.body);
        if (!exchange.headers.empty()) wanted.back() += "\n" + exchange.headers;
    }
    // A request beyond the expected ones gets this reply and then shows as a surplus entry in
    // `sent`.
    replies.push_back({418, "one request too many"});
    server.script("*", "*", std::move(replies));

    // The record also holds the requests of earlier cases. If it has two now, this case's first is
    // at index 2.
    const auto earlier = server.requests().size();
    const auto output = call(expected.tool, json(expected.args));

    const auto requests = server.requests();
    std::vector<std::string> sent;
    for (size_t i = earlier; i < requests.size(); ++i) {
        const auto& request = requests[i];
        sent.push_back(fmt::format("{} {} {}", request.method, request.target, request.body));
        const auto order = i - earlier;
        // The bound comes first, since a surplus request has no exchange to look up.
        if (order < expected.exchanges.size() && !expected.exchanges[order].headers.empty())
            sent.back() += "\n" + forge_headers(request);
    }
    EXPECT_EQ(sent, wanted);

    const auto neutral = [&](std::string_view text) {
        return replace_all(replace_all(text, server.url(), "{server}"), server.tls_url(), "{server}");
    };
    auto answer = neutral(output ? output->text : output.error().message());
    // For "HTTP 请求失败: *" any answer with that beginning is replaced by the expected text, so the
    // comparison passes; otherwise the real answer stays and shows in the report.
    if (const auto start = strip_suffix(expected.answer, "*"); start && answer.starts_with(*start)) {
        answer = expected.answer;
    }
    EXPECT_EQ(answer, expected.answer);
    if (output && !expected.summary.empty()) {
        EXPECT_EQ(neutral(output->summary.value_or("")), expected.summary);
    }
}

}  // namespace tavik::test
