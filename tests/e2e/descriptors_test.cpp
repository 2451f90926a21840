#include "base/files.h"
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

const fs::path snapshots = source_path("tests/e2e/descriptors");

std::map<std::string, std::string> current_descriptors() {
    const TempHome home;
    const Driver driver(home);
    for (const auto& capability : driver.call("vault_list_capabilities")) {
        driver.call("vault_toggle_capability", {{"id", capability.at("id")}, {"enabled", true}});
    }
    std::map<std::string, std::string> files;
    for (const auto& tool : McpClient(home).with_header("x-tavik-tool-surface", "full").list_tools()) {
        files[*string_at(tool, "name") + ".json"] = dump_json_pretty(tool) + "\n";
    }
    return files;
}

/// What agents see should change only on purpose. Run with TAVIK_UPDATE_SNAPSHOTS=1, then review the diff.
TEST(Descriptors, MatchTheirSnapshots) {
    const auto current = current_descriptors();
    if (environment_variable("TAVIK_UPDATE_SNAPSHOTS")) {
        remove_all(snapshots);
        create_directory(snapshots);
        for (const auto& [name, text] : current) must(write_file_atomically(snapshots / name, text));
    }

    for (const auto& [name, text] : current) EXPECT_EQ(read_file(snapshots / name).value_or("(none)"), text) << name;
    for (const auto& file : fs::directory_iterator(snapshots)) {
        EXPECT_TRUE(current.contains(file.path().filename())) << "no tool for " << file.path();
    }
}

}  // namespace
}  // namespace tavik::test
