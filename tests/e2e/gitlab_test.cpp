/*
 * Checks that the gitlab_ tools are offered to an agent once a gitlab_token credential exists, and
 * that a tool call sends that credential's value to the local HTTP server in the private-token
 * header.
 */
#include "support/driver.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

TEST(GitLab, ItsToolsAppearWithAToken) {
    HttpServer server;
    server.on("GET", "/api/v4/user", Reply{200, R"({"username":"ann"})"});
    const TempHome home;
    const Driver driver(home, {"--service", "gitlab=" + server.url()});
    const McpClient agent(home);
    // Asks for the tool list anew each time, so the same client sees 0 become 24.
    const auto offered = [&] {
        return std::ranges::count_if(agent.list_tools(),
                                     [](const Json& tool) { return string_at(tool, "name")->starts_with("gitlab_"); });
    };
    EXPECT_EQ(offered(), 0);

    driver.add_credential("lab", "gitlab_token", "glpat-secret");
    EXPECT_EQ(offered(), 24);
    EXPECT_THAT(agent.call_tool("gitlab_user_info", {{"credential_name", "lab"}}).text,
                testing::StartsWith("GitLab 账号：@ann"));
    EXPECT_EQ(server.last_request().header("private-token"), "glpat-secret");
}

}  // namespace
}  // namespace tavik::test
