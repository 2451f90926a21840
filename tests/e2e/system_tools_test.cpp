/*
 * Integrates a client, asks four MCP tools about the installation, and checks that their answers
 * name the endpoint and the client but hold neither's token.
 */
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(SystemTools, DescribeTheInstallationAndItsClientsWithoutAnyToken) {
    const TempHome home;
    const Driver driver(home);
    // Integrating comes first: it sets up the client and the token that the checks below look for.
    const auto cursor = json(home.read(*as_string(driver.call("vault_integrate_cursor"))))["mcpServers"]["tavik"];
    const auto endpoint = json(home.read(".com.brontex.tavik/endpoint.json"));

    // All answers are joined, so an expected text may come from whichever tool gives it, while a
    // token in a single one fails the test.
    std::string said;
    for (const auto* tool : {"get_app_info", "kill_switch_status", "list_external_clients", "list_mcp_tokens"}) {
        const auto answer = McpClient(home).call_tool(tool);
        EXPECT_FALSE(answer.is_error) << answer.text;
        said += answer.text;
    }

    EXPECT_THAT(said,
                AllOf(HasSubstr(*string_at(endpoint, "url")), HasSubstr("integrate-cursor"), HasSubstr("Cursor")));
    EXPECT_THAT(said, Not(HasSubstr(*string_at(endpoint, "token"))));
    EXPECT_THAT(said, Not(HasSubstr(*string_at(cursor.at("env"), "TAVIK_TOKEN"))));
}

}  // namespace
}  // namespace tavik::test
