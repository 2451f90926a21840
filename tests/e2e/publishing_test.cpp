/*
 * Plays several package services with one local server and checks that an agent's tool calls reach
 * it. The program learns each service's address from its command line, the agent calls the tools
 * as an MCP client on the same home, and the server's canned replies must show up in the texts
 * that the tools return.
 */
#include "support/driver.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

/// The program reaches the registries at the addresses it is handed, and nowhere else.
TEST(Publishing, TheToolsAskTheServicesThatTheProgramIsHanded) {
    HttpServer server;
    server.on("HEAD", "/maven2/org/acme/widgets/1.0.0/widgets-1.0.0.jar", Reply{});
    server.on("POST", "/portal/api/v1/publisher/status", Reply::json({{"deploymentState", "PUBLISHED"}}));
    server.on("GET", "/crates/api/v1/crates/quorvel", Reply::json({{"crate", {{"name", "quorvel"}}}}));
    const TempHome home;
    // Each service gets its own path prefix on the one server, so a request sent to the wrong
    // service finds no reply set up for it.
    const Driver driver(home, {"--service", "maven-repository=" + server.url("/maven2"), "--service",
                               "maven-portal=" + server.url("/portal"), "--service",
                               "crates-io=" + server.url("/crates"), "--service", "docs-rs=" + server.url("/docs")});
    const McpClient agent(home);

    EXPECT_THAT(agent
                    .call_tool("maven_artifact_exists",
                               {{"group_id", "org.acme"}, {"artifact_id", "widgets"}, {"version", "1.0.0"}})
                    .text,
                testing::StartsWith("✓ org.acme:widgets:1.0.0 已在仓库中"));

    // Stored before the call, because the status tool finds its credential by this name.
    driver.add_credential("central", "maven_central",
                          R"({"portal_username": "user", "portal_password": "portal-password-1"})");
    EXPECT_THAT(
        agent.call_tool("maven_deployment_status", {{"credential_name", "central"}, {"deployment_id", "d1"}}).text,
        testing::HasSubstr("状态：PUBLISHED（已发布，不可撤回）"));

    driver.add_credential("crates", "cargo_registry", R"({"token": "cio-token-0123456789"})");
    // The reply holds nothing but the crate's name, so the tool must cope without the other
    // fields.
    EXPECT_THAT(agent.call_tool("crates_info", {{"name", "quorvel"}}).text, testing::StartsWith("quorvel · 最新"));
    // Counts every request since the server started, so an extra one from any step above would
    // show here.
    EXPECT_EQ(server.request_lines().size(), 4u);
}

}  // namespace
}  // namespace tavik::test
