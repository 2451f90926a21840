#include "left_vault.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

constexpr std::string_view saved_session =
    R"({"current":"default","envs":[{"id":"default","active":1,"tabs":[{"url":"https://a.test/","title":"A",)"
    R"("pinned":true},{"url":"","title":"","pinned":false}]}],"windows":[{"tabs":{"id":"default","active":0,)"
    R"("tabs":[{"url":"https://b.test/","title":"B","pinned":false}]},"place":{"x":40,"y":60,"w":700.0,)"
    R"("h":500.0,"maximized":false}}]})";

std::optional<std::string> stored_session(const TempHome& home) {
    const LeftVault left(home);
    return must(left.vault->settings.get("browser.session"));
}

TEST(BrowserSession, ComesBackAtStartOpensItsWindowsWithTheMainWindowAndIsSavedAgainAtExit) {
    const TempHome home;
    Driver(home).quit();
    {
        const LeftVault left(home);
        // As an older writer left it: spaced, and with no active tab in the window.
        auto older = std::string(saved_session);
        older.replace(older.find(R"("active":0,)"), 11, "");
        must(left.vault->settings.set("browser.session", dump_json_pretty(json(older))));
    }

    Driver driver(home);
    EXPECT_EQ(driver.await_opened("browser-"), "browser-1");
    EXPECT_EQ(driver.quit(), 0);
    EXPECT_EQ(stored_session(home), saved_session);
}

TEST(BrowserSession, IsDroppedAtStartWhenTabsAreNotToBeRestored) {
    const TempHome home;
    {
        Driver first(home);
        first.call("set_config", {{"key", "browser.restore_tabs"}, {"value", "false"}});
        EXPECT_EQ(first.quit(), 0);
    }
    {
        const LeftVault left(home);
        must(left.vault->settings.set("browser.session", saved_session));
    }
    Driver(home).quit();
    EXPECT_EQ(stored_session(home), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
