/*
 * Follows the tray item through a failed and then a successful download from a local server, with
 * state changes flowing from the updater to the label and choices of the item flowing back as a
 * retry or out as a desktop event.
 */
#include "updater/tray.h"
#include "desktop/headless_desktop.h"
#include "test_updater.h"

namespace tavik::test {
namespace {

using updater::UpdatePhase;

TEST(UpdateTray, FollowsTheStateAndInstallsOrRetriesWhenChosen) {
    HttpServer server;
    const Keys keys;
    HeadlessDesktop desktop;
    UpdaterRig rig(server, keys.public_key());
    const auto package = package_bytes(rig.home, "1.2.0");
    const auto signature = keys.sign(rig.home.write("signed.tar", package));
    server.on("GET", "/r2/latest.json", Reply::json(rig.manifest("1.2.0", "/pkg/v1.2.0/tavik.tar", signature)));
    // The first request for the package gets a 404 and the second the archive, so the check ends
    // in an error and the retry succeeds.
    server.script("GET", "/pkg/v1.2.0/tavik.tar", {Reply{.status = 404}, Reply{.body = package}});
    rig.open();
    const auto listening = updater::connect_tray(desktop.tray, *rig.updater, desktop.events, rig.pool);
    const auto item = [&] { return desktop.platform.tray.item("update_status"); };

    must(rig.updater->check(true, {}));
    // The updater's state changes before its listeners hear of it: the tray follows a moment later.
    const auto shows = [&](std::string_view label) { return eventually([&] { return item().label == label; }); };
    rig.settle(UpdatePhase::Error);
    EXPECT_TRUE(shows("更新下载失败，查看…")) << item().label;
    EXPECT_TRUE(item().enabled);

    desktop.platform.tray.item_chosen.emit("update_status");
    rig.settle(UpdatePhase::Ready);
    EXPECT_TRUE(shows("重启更新到 1.2.0")) << item().label;

    // Once the package is ready, the same item no longer retries; it emits one event that asks for
    // the installation.
    desktop.platform.tray.item_chosen.emit("update_status");
    EXPECT_EQ(desktop.payloads("tray:install-update").size(), 1u);
}

}  // namespace
}  // namespace tavik::test
