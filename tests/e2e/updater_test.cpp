// The updater as the pages reach it: its commands and its state events, through the whole program.

#include "support/driver.h"
#include "updater/test_updater.h"

namespace tavik::test {
namespace {

TEST(Updates, APageChecksDownloadsAndHearsEachPhase) {
    const TempHome home;
    const Keys keys;
    HttpServer server;
    // The same bytes are signed and served. Were they to differ, the phases could not end in
    // \"ready\".
    const auto package = package_bytes(home, "99.0.0");
    const auto signature = keys.sign(home.write("signed.tar", package));
    const Json manifest = {
        {"version", "99.0.0"},
        {"platforms",
         {{updater::platform_key(), {{"url", server.url("/r2/v99.0.0/tavik.tar")}, {"signature", signature}}}}}};
    server.on("GET", "/r2/latest.json", Reply::json(manifest));
    server.on("GET", "/r2/v99.0.0/tavik.tar", Reply{.body = package});

    // Both sources point at the local server, and the program is given the public half of the keys
    // that signed the package, so the signature made above is the one it accepts.
    const Driver driver(home, {"--service", "update-r2=" + server.url("/r2"), "--service",
                               "update-gitee=" + server.url("/gitee"), "--update-key", keys.public_key()});
    EXPECT_EQ(driver.call("updater_state")["phase"], "idle");
    driver.call("updater_check", {{"autoDownload", true}});
    // Gathers the phase of each event up to the first \"ready\". An \"error\" ends the test at
    // once, since waiting on for \"ready\" could then last until the wait itself gives up.
    std::vector<std::string> phases;
    while (phases.empty() || phases.back() != "ready") {
        phases.push_back(driver.await_event("updater://state")["phase"]);
        ASSERT_NE(phases.back(), "error");
    }
    // Only neighbours that are equal are merged: \"downloading\", \"downloading\", \"verifying\"
    // becomes \"downloading\", \"verifying\". A phase that came back later would stay in the list
    // and fail the comparison.
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_THAT(phases, testing::ElementsAre("checking", "available", "downloading", "verifying", "ready"));
    const auto ready = driver.call("updater_state");
    EXPECT_EQ(ready["version"], "99.0.0");
    EXPECT_EQ(ready["total"], package.size());
    // The driver runs from a build folder, which is never replaced.
    EXPECT_EQ(driver.failure("updater_install"), "INTERNAL: 安装失败：这个版本的 Tavik 不能自动安装更新");
    // The refused install must leave the state as it was, with the update still ready.
    EXPECT_EQ(driver.call("updater_state")["phase"], "ready");
}

}  // namespace
}  // namespace tavik::test
