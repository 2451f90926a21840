/*
 * Runs the installer on a small program tree in a temporary home and judges it by what is left on
 * disk. The fixture lays out the old tree and signs a new package, and its restart callback really
 * starts the installed script, which leaves a trace beside itself. Refusals are checked by
 * comparing snapshots of the files or by the restart flag staying false. The read-only case goes
 * through the updater and a local HTTP server, so the installer's error is followed into the
 * updater's state.
 */
#include <sched.h>
#include <sys/mount.h>

#include "test_updater.h"
#include "updater/install.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using updater::UpdatePhase;

/// An installed program of version 1.0.0 under `prefix`, and the signed package of 2.0.0.
class Install : public testing::Test {
protected:
    Install() {
        // The script writes its version to a file named after itself, here bin/tavik.started, so a
        // test can read which program ran.
        const auto old = home.write(prefix / "bin/tavik", "#!/bin/sh\necho 1.0.0 > \"$0.started\"\n");
        fs::permissions(old, fs::perms::owner_all);
        // Stands only in the old tree. Its absence after an install shows that the tree was
        // replaced, not unpacked over.
        home.write(prefix / "share/old-only", "left from 1.0.0");
        package = home.write("tavik-2.0.0.tar", package_bytes(home, "2.0.0"));
        signature = keys.sign(package);
    }

    /// Starts the program in the tree as the exit path does, and waits for it.
    void restart() {
        // A failed assertion returns from this function only, so the flag stays false and the
        // calling test has to check it.
        const auto started = run_process({.program = home / prefix / "bin/tavik"});
        ASSERT_TRUE(started && started->status.success());
        restarted = true;
    }

    // The callback holds this fixture by pointer, so the installer must not outlive the test.
    updater::Installer installer(const fs::path& root) {
        return {root, keys.public_key(), [this] { restart(); }};
    }

    /// Every file below the folder, with its contents.
    std::map<std::string, std::string> files_below(const fs::path& folder) const {
        // Keyed by relative path, so two snapshots compare equal whatever order the folders are
        // walked in. Empty folders and permissions are not recorded.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) files[fs::relative(entry.path(), folder)] = must(read_file(entry.path()));
        }
        return files;
    }

    TempHome home;
    Keys keys;
    const fs::path prefix = "opt/tavik";
    fs::path package;
    std::string signature;
    bool restarted = false;
};

TEST_F(Install, SwapsTheTreeAndStartsTheNewProgram) {
    must(installer(home / prefix).install(package, signature));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(home.read(prefix / "bin/tavik.started"), "2.0.0\n");
    EXPECT_FALSE(fs::exists(home / prefix / "share/old-only"));
    // Neither the staging folder nor the old tree stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "opt"), fs::directory_iterator()), 1);
}

TEST_F(Install, FindsTheTreeOnlyOfAnInstalledProgram) {
    EXPECT_EQ(updater::install_root_of(home / prefix / "bin/tavik"), std::nullopt);
    home.write(prefix / "share/applications/com.brontex.tavik.desktop", "[Desktop Entry]\n");
    EXPECT_EQ(updater::install_root_of(home / prefix / "bin/tavik"), home / prefix);
    // The desktop file is in place by now, so this refusal comes from the program's name alone.
    EXPECT_EQ(updater::install_root_of(home / prefix / "bin/tavik-driver"), std::nullopt);
}

TEST_F(Install, RefusesAPackageThatFailsItsSignatureAndChangesNothing) {
    // The stranger's signature is well formed and covers the right package. Only the key differs,
    // which leads to the mismatch message and not to a parsing error.
    const Keys stranger;
    // Taken one level above the prefix, so files left in a staging folder beside the tree would
    // show up too.
    const auto before = files_below(home / "opt");
    EXPECT_THAT(installer(home / prefix).install(package, stranger.sign(package)).error().text,
                StartsWith("签名不匹配："));
    EXPECT_EQ(files_below(home / "opt"), before);
    EXPECT_FALSE(restarted);
}

TEST_F(Install, RefusesATreeThatIsNotOursToReplace) {
    EXPECT_THAT(installer("/usr").install(package, signature).error().text, HasSubstr("是系统目录"));
    // Giving a tree to another user takes the privilege to change owners; without it the test
    // stops at this assertion.
    ASSERT_EQ(chown((home / prefix).c_str(), 65534, 65534), 0);
    EXPECT_THAT(installer(home / prefix).install(package, signature).error().text, HasSubstr("不属于当前用户"));
    EXPECT_FALSE(restarted);
}

TEST_F(Install, FailsOnAReadOnlyPrefixWithItsMessageAndChangesNothing) {
    const auto folder = home / "opt";
    // The order matters. A mount namespace of its own comes first, then private propagation, so
    // that nothing mounted here reaches the rest of the system. Binding the folder onto itself
    // makes it a mount point, which the last call can turn read-only without touching the file
    // system around it. The chain stops at the first failure, so errno belongs to that call.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "a read-only mount of our own takes root: " << std::strerror(errno);
    }
    const auto before = files_below(folder);

    // Through the updater, as the page's install does.
    HttpServer server;
    UpdaterRig rig(server, keys.public_key());
    const auto url_path = "/pkg/v2.0.0/tavik.tar";
    server.on("GET", "/r2/latest.json", Reply::json(rig.manifest("2.0.0", url_path, signature)));
    server.on("GET", url_path, Reply{.body = must(read_file(package))});
    const auto tree = installer(home / prefix);
    rig.open([&](const fs::path& ready, std::string_view signed_with) { return tree.install(ready, signed_with); });
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);

    // The install runs on this thread, which alone sees the read-only mount.
    const auto refused = rig.updater->install();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text, StartsWith("安装失败："));
    EXPECT_THAT(refused.error().text, HasSubstr("只读文件系统"));
    const auto after = rig.updater->state();
    // A failed install keeps the downloaded package Ready and carries the message in the state,
    // instead of moving to the Error phase.
    EXPECT_EQ(after.phase, UpdatePhase::Ready);
    EXPECT_EQ(after.error, refused.error().text);
    // The lazy unmount works even while the folder is in use. Beneath it lies the same tree, so
    // the earlier snapshot still compares.
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(files_below(folder), before);
    EXPECT_FALSE(restarted);
}

}  // namespace
}  // namespace tavik::test
