/*
 * Registers a git folder as the page does, then has an agent inspect it over MCP by the name it
 * was registered under.
 */
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(Workspaces, WhatThePageRegistersAnAgentCanInspect) {
    const TempHome home;
    output_of("git", {"init", "--quiet", "-b", "main", home / "project"});
    home.write("project/notes.txt", "draft\n");
    const Driver driver(home);
    const auto registered =
        driver.call("vault_workspace_register", {{"input", {{"name", "project"}, {"path", home / "project"}}}});

    const auto status = McpClient(home).call_tool("workspace_status", {{"workspace", "project"}});
    EXPECT_FALSE(status.is_error) << status.text;
    EXPECT_THAT(status.text, HasSubstr("?? notes.txt"));
    // Read after the agent's call, when a time of use must stand there.
    EXPECT_EQ(driver.call("vault_workspace_list").at(0).at("last_used_at").is_number(), true);
    EXPECT_EQ(driver.call("vault_workspace_unregister", {{"id", registered.at("id")}}), true);
}

}  // namespace
}  // namespace tavik::test
