#include <gmock/gmock.h>

#include "support/driver.h"
#include "support/places.h"

namespace tavik::test {
namespace {

TEST(BrowserExtensions, AnInstallIntoTwoEnvironmentsIsThereAfterARestart) {
    const TempHome home;
    home.write("unpacked/manifest.json",
               R"({"name": "Reader", "version": "2.1", "manifest_version": 3, "permissions": ["storage"]})");
    home.write("unpacked/content.js", "document.body.dataset.reader = '1';");
    std::string id, work;
    {
        Driver driver(home);
        work = driver.call(
            "browser_env_save",
            {{"id", nullptr}, {"input", {{"name", "Work"}, {"color", "#336699"}, {"start_url", ""}}}})["id"];
        const auto preview =
            driver.call("browser_ext_inspect",
                        {{"input", {{"kind", "folder"}, {"value", (home / "unpacked").native()}}}, {"lang", "en-US"}});
        EXPECT_EQ(preview["report"]["level"], "low");
        EXPECT_EQ(preview["report"]["files_scanned"], 1);
        id = driver.call("browser_ext_install",
                         {{"token", preview["token"]}, {"envs", {work, "default"}}, {"acceptRisk", false}})["id"];
        EXPECT_EQ(driver.quit(), 0);
    }
    const Driver driver(home);
    const auto listed = driver.call("browser_ext_list");
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[0]["name"], "Reader");
    EXPECT_THAT(listed[0]["envs"].get<std::vector<std::string>>(), ::testing::UnorderedElementsAre(work, "default"));
    const auto folder = home.folders().app_data() / "browser-extensions" / id;
    EXPECT_TRUE(path_exists(folder / "content.js"));
    EXPECT_EQ(driver.call("browser_ext_supported"), false);

    // Deleting an environment takes its choice away, and the other stays.
    driver.call("browser_env_delete", {{"id", work}});
    EXPECT_EQ(driver.call("browser_ext_list")[0]["envs"], Json({"default"}));
}

}  // namespace
}  // namespace tavik::test
