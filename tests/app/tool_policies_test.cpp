#include "app/application.h"
#include "base/files.h"
#include "base/text.h"
#include "desktop/headless.h"
#include "gate/tiers.h"
#include "support/memory_keyring.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

struct NoProxyPreferences final : platform::ProxyPreferences {
    std::optional<std::string> configured_proxy() const override { return std::nullopt; }
};

using Tools = std::vector<std::shared_ptr<const gate::Builtin>>;

/// The tools of the whole program, as it registers them at start; the start fails on a name in the registry's order
/// that names no tool.
Tools registered_tools() {
    const TempHome home;
    const SystemClock clock;
    MemoryKeyring keyring;
    const NoProxyPreferences proxy_preferences;
    HeadlessPlatform headless;
    Events events;
    desktop::ExitRequest exit;
    const auto application = app::Application::start({.folders = home.folders(),
                                                      .clock = clock,
                                                      .keyring = keyring,
                                                      .proxy_preferences = proxy_preferences,
                                                      .services = {},
                                                      .desktop = headless.services(),
                                                      .events = events,
                                                      .exit = exit,
                                                      .launch = {{"tavik"}, home.path()}});
    EXPECT_TRUE(application) << application.error().message();
    return application ? (*application)->tools() : Tools();
}

gate::Tier tier_of(const gate::Builtin& tool) {
    return gate::static_tier({.is_builtin = true}, tool);
}

/// One line a tool: its tier, what raises a call to asking, whether an approval may cover later calls, and where it
/// is shown.
std::string review_of(const gate::Builtin& tool) {
    std::vector<std::string> parts = {tool.name, std::string(enum_name(tier_of(tool)))};
    for (const auto& escalation : tool.escalations) parts.push_back(fmt::format("asks on {}", escalation.label));
    if (tool.going_public)
        parts.push_back(fmt::format("asks on going public, repeating {}", tool.going_public->target_key));
    if (tool.reason_to_ask) parts.push_back("asks when it finds a reason");
    if (!tool.exemptible) parts.push_back("never exempt");
    if (tool.approves_by_endpoint) parts.push_back("exempt by endpoint");
    if (tool.summary) parts.push_back("summarised");
    parts.push_back(std::string(tool.group));
    return join(parts, " · ");
}

/// The README's list, between its markers.
std::string asking_list(const Tools& tools) {
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        if (tier_of(*tool) == gate::Tier::Ask) names.push_back(fmt::format("`{}`", tool->name));
    }
    return join(names, ", ") + "\n";
}

constexpr std::string_view list_start = "<!-- The tools that always ask; tests/app keeps this list. -->\n";
constexpr std::string_view list_end = "<!-- End of the list. -->";

void expect_or_update(const fs::path& file, const std::string& current) {
    if (environment_variable("TAVIK_UPDATE_SNAPSHOTS")) must(write_file_atomically(file, current));
    EXPECT_EQ(read_file(file).value_or("(none)"), current) << file;
}

/// Whether a tool asks, and whether it can be exempted, should change only on purpose. Run with
/// TAVIK_UPDATE_SNAPSHOTS=1, then review the diff.
TEST(ToolPolicies, MatchTheirReviewAndTheReadme) {
    const auto tools = registered_tools();
    ASSERT_FALSE(tools.empty());
    std::string review;
    for (const auto& tool : tools) review += review_of(*tool) + "\n";
    expect_or_update(source_path("tests/app/tool_policies.txt"), review);

    const auto readme = read_file(source_path("README.md")).value_or("");
    const auto start = readme.find(list_start);
    const auto end = readme.find(list_end);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << "the README lost its list of asking tools";
    const auto listed_from = start + list_start.size();
    const auto updated = readme.substr(0, listed_from) + asking_list(tools) + readme.substr(end);
    expect_or_update(source_path("README.md"), updated);
}

}  // namespace
}  // namespace tavik::test
