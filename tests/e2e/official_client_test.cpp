/*
 * Lets a client script under node talk to the running program and checks what it saw. Each test
 * run pairs a transport with a tool surface: the fixture builds the server entry for that pair,
 * connect hands it to the script as JSON and parses the JSON it prints, and the test compares that
 * with the resource files and the audit log. The program must be running before an entry is built,
 * since the entries come from what it writes into its home.
 */
#include "base/text.h"
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

enum class Transport { Http, Stdio };

class OfficialClient : public testing::TestWithParam<std::tuple<Transport, std::string>> {
protected:
    // Takes the address and token from the endpoint file of the running program. The surface
    // travels as a request header here, where the stdio entry carries it in an environment
    // variable.
    Json over_http(const std::string& surface) const {
        const auto endpoint = json(home.read(".com.brontex.tavik/endpoint.json"));
        return {{"url", endpoint.at("url")},
                {"headers",
                 {{"Authorization", "Bearer " + *string_at(endpoint, "token")}, {"x-tavik-tool-surface", surface}}}};
    }

    /// Starts the bridge from the very entry that Tavik writes for a client.
    Json over_stdio(const std::string& surface) const {
        auto entry = json(home.read(*as_string(driver.call("vault_integrate_cursor"))))["mcpServers"]["tavik"];
        entry["env"]["TAVIK_TOOL_SURFACE"] = surface;
        // The bridge has to reach the program even when its environment names a proxy.
        entry["env"]["http_proxy"] = "http://127.0.0.1:9";
        for (const auto& [name, value] : sanitizer_environment()) entry["env"][name] = value;
        return entry;
    }

    // The script gets an isolated environment, so nothing set on the host reaches it. A run that
    // can't be started or outlasts its 60 seconds gives no output to read, and value() then ends
    // the test.
    Json connect(const Json& server) const {
        const ProcessSpec node{.program = "node",
                               .args = {source_path("tests/e2e/official_client.mjs"), dump_json(server)},
                               .inherit_env = false,
                               .env = isolated_environment(home)};
        const auto output = run_process(node, {.timeout = 60s}).value();
        EXPECT_TRUE(output.status.success()) << output.err;
        return json(output.out);
    }

    // Declared before the driver, which is built on it: members are made in this order and
    // destroyed in reverse, so the home outlasts the program.
    TempHome home;
    Driver driver{home};
};

TEST_P(OfficialClient, InitializesListsCallsAndGetsPrompts) {
    const auto& [transport, surface] = GetParam();
    const bool lean = surface == "hybrid";
    driver.add_credential("deploy_key", "custom", "a-secret-value");
    auto seen = connect(transport == Transport::Http ? over_http(surface) : over_stdio(surface));

    EXPECT_THAT(elements(seen["errors"]), testing::IsEmpty());
    EXPECT_EQ(seen["instructions"], must(read_file(source_path(lean ? "resources/mcp/instructions-compact.md"
                                                                    : "resources/mcp/instructions-full.md"))));

    const auto tools = strings_at(seen, "tools");
    EXPECT_THAT(tools, Contains("list_credentials"));
    // The two surfaces exclude each other here: hybrid offers tavik_invoke and hides
    // list_capabilities, full does the opposite.
    EXPECT_EQ(is_one_of("tavik_invoke", tools), lean);
    EXPECT_EQ(is_one_of("list_capabilities", tools), !lean);

    EXPECT_THAT(dump_json(seen["direct"]), AllOf(HasSubstr("deploy_key"), Not(HasSubstr("a-secret-value"))));
    // The same tool reached in two ways must give the same answer. Both calls are logged under the
    // tool's own name, hence the two audit rows below.
    EXPECT_EQ(seen["invoked"], seen["direct"]);
    EXPECT_EQ(seen["found"]["structuredContent"]["matches"][0]["name"], "list_credentials");
    EXPECT_EQ(seen["failed"]["isError"], true);
    EXPECT_THAT(strings_at(seen, "prompts"), Contains("gh-issue"));
    EXPECT_THAT(dump_json(seen["prompt"]), HasSubstr("owner/name"));

    const auto rows = driver.call("vault_list_audit_logs", {{"filter", {{"capability_name", "list_credentials"}}}});
    ASSERT_EQ(rows.size(), 2u);
    // The token name tells the transports apart: the endpoint file's token is the per-install one,
    // while the written client entry has its own.
    EXPECT_EQ(rows[0]["token_name"], transport == Transport::Http ? "per-install bearer" : "integrate-cursor");
}

INSTANTIATE_TEST_SUITE_P(, OfficialClient,
                         testing::Combine(testing::Values(Transport::Http, Transport::Stdio),
                                          testing::Values("full", "hybrid")),
                         [](const auto& info) {
                             // Gives names such as Http_full and Stdio_hybrid; GoogleTest accepts
                             // only letters, digits and underscores in them.
                             return (std::get<0>(info.param) == Transport::Http ? "Http_" : "Stdio_") +
                                    std::get<1>(info.param);
                         });

}  // namespace
}  // namespace tavik::test
