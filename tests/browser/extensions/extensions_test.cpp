/*
 * Takes extension packages, mostly built on the spot, through inspection, installation, update and
 * removal. Inspecting stages a package under `browser-extension-staging` and returns a preview
 * with a token; installing spends the token and moves the copy to `browser-extensions/<id>`. Open
 * profiles are then brought into step, which the tests follow through the calls that
 * `pages.profile_extensions` records. Removal and the tidying at start run in the background, so
 * tests call `wait_idle` before they look at the folders those leave. Several tests depend on one
 * key giving one id: two packages signed with the same key are versions of one extension.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "base/encoding.h"
#include "browser/browser_fixture.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/packages.h"

namespace tavik::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helpers cover the path that succeeds, inspect followed by install. Tests of refusals call
// `commands.failure` themselves.
class Extensions : public BrowserTest {
protected:
    Extensions() { must(create_private_folders(app_data())); }

    fs::path write_package(std::string_view name, std::string_view bytes) { return home.write(name, bytes); }
    Json inspect_file(const fs::path& file) {
        return commands.call("browser_ext_inspect",
                             {{"input", {{"kind", "file"}, {"value", file.native()}}}, {"lang", "zh-CN"}});
    }
    // The counter gives each package its own file name, `pkg-1.zip`, `pkg-2.zip` and so on, so a
    // later one does not overwrite an earlier one in the same test. Without any manifest fields
    // the result is still a package that installs.
    Json inspect_zip(Json manifest = Json::object(), std::vector<ext::Entry> more = {}) {
        return inspect_file(write_package(fmt::format("pkg-{}.zip", ++packages_), ext::extension_zip(manifest, more)));
    }
    // The token is what ties the install to its preview. Passing `{}` for `envs` means an empty
    // list, so the extension is installed but switched on nowhere; leaving the argument out means
    // default.
    Json install(const Json& preview, std::vector<std::string> envs = {"default"}, bool accept = false) {
        return commands.call("browser_ext_install",
                             {{"token", preview["token"]}, {"envs", envs}, {"acceptRisk", accept}});
    }
    fs::path folder_of(const std::string& id) { return app_data() / "browser-extensions" / id; }
    /// A live page of the environment, in a profile that keeps a folder, as pages.cpp opens it.
    TabId open_page_in(const std::string& env) {
        // The profile has to be opened before the tab is added. `add_tab` alone would give the
        // page a profile without a folder, and such profiles are left out when extensions are
        // applied.
        must(pages.open_profile({.env = env, .data_folder = app_data() / "profiles" / env}));
        return add_tab({.env = env, .url = "https://a.test/", .page = Page::live});
    }
    // Each staged package has a folder named after its token.
    std::vector<std::string> staged_folders() { return names_in(app_data() / "browser-extension-staging"); }

    int packages_ = 0;
};

TEST_F(Extensions, InstallsAFilePackageIntoTheChosenEnvironments) {
    const auto work = save_env("Work");
    const auto preview = inspect_zip({{"name", "Notes"}, {"icons", {{"48", "icon.png"}}}, {"options_page", "o.html"}},
                                     {{.name = "icon.png", .content = "PNG"}, {.name = "o.html", .content = "<p>"}});
    // A zip without a key has nothing to derive an id from, so the preview has none. The install
    // makes one up that begins with `local-`.
    EXPECT_EQ(preview["id"], nullptr);
    EXPECT_EQ(preview["source"], "zip_file");
    EXPECT_EQ(preview["signature"], "none");
    EXPECT_EQ(preview["report"]["level"], "low");
    // The icon is the file's content in base64: the three bytes `PNG` become `UE5H`.
    EXPECT_EQ(preview["icon"], "data:image/png;base64,UE5H");
    EXPECT_EQ(preview["installed_version"], nullptr);
    EXPECT_THAT(staged_folders(), ElementsAre(preview["token"].get<std::string>()));

    // `work` is given twice. The answer keeps the order of the request and drops the repeat.
    const auto installed = install(preview, {work, "default", work});
    const std::string id = installed["id"];
    EXPECT_THAT(id, StartsWith("local-"));
    EXPECT_EQ(installed["envs"], Json({work, "default"}));
    // Without a key the runtime id is unknown until an open profile reports one, and no page is
    // open here.
    EXPECT_EQ(installed["runtime_id"], nullptr);
    EXPECT_EQ(installed["options_page"], "o.html");
    EXPECT_EQ(installed["icon"], "data:image/png;base64,UE5H");
    EXPECT_TRUE(path_exists(folder_of(id) / "manifest.json"));
    // The staged copy was moved, not duplicated.
    EXPECT_TRUE(staged_folders().empty());

    const auto listed = commands.call("browser_ext_list");
    ASSERT_EQ(listed.size(), 1U);
    // The list has its environments in sorted order, unlike the answer to the install. The id of
    // `work` is not fixed, so the expected order is worked out by comparing.
    EXPECT_EQ(listed[0]["envs"], work < "default" ? Json({work, "default"}) : Json({"default", work}));
    EXPECT_EQ(listed[0]["report"], preview["report"]);
    // The token is used up.
    EXPECT_EQ(commands.failure("browser_ext_install",
                               {{"token", preview["token"]}, {"envs", Json::array()}, {"acceptRisk", false}}),
              "NOT_FOUND: 未找到: 这次检查已过期，请重新添加扩展");
}

TEST_F(Extensions, InstallsARiskyPackageOnlyWhenAcceptedAndABlockedOneNever) {
    const auto high = inspect_zip({{"permissions", {"clipboardRead"}}});
    EXPECT_EQ(commands.failure("browser_ext_install",
                               {{"token", high["token"]}, {"envs", {"default"}}, {"acceptRisk", false}}),
              "PERMISSION_DENIED: 权限被拒绝: 这是高风险扩展，需要先确认「我已了解风险」");
    // A refused install still uses up the staged package, so the next attempt needs a fresh
    // inspection and its new token.
    EXPECT_TRUE(staged_folders().empty());
    EXPECT_EQ(install(inspect_zip({{"permissions", {"clipboardRead"}}}), {}, true)["report"]["level"], "high");

    const auto blocked = inspect_zip({{"permissions", {"nativeMessaging"}}});
    // Accepting the risk makes no difference at this level, not even with no environment chosen.
    EXPECT_EQ(commands.failure("browser_ext_install",
                               {{"token", blocked["token"]}, {"envs", Json::array()}, {"acceptRisk", true}}),
              "DANGEROUS_OPERATION: 危险操作被拒绝: 这个扩展没通过安全检查，不能安装");

    // One unknown environment refuses the whole install; it does not go ahead for `default` alone.
    const auto nowhere = inspect_zip();
    EXPECT_EQ(commands.failure("browser_ext_install",
                               {{"token", nowhere["token"]}, {"envs", {"default", "gone"}}, {"acceptRisk", false}}),
              "INVALID_INPUT: 参数无效: 浏览环境不存在或不支持扩展：gone");
    // Four packages were inspected, and only the accepted one is listed and has a folder.
    EXPECT_EQ(commands.call("browser_ext_list").size(), 1U);
    EXPECT_EQ(names_in(app_data() / "browser-extensions").size(), 1U);
}

TEST_F(Extensions, UpdatesKeepTheirFirstInstallTimeAndWriteTheKeyIntoTheManifest) {
    const auto developer = ext::rsa_key();
    // Both versions are signed with one key, so they share an id and the second counts as an
    // update.
    const auto crx = [&](std::string version) {
        return ext::crx3(ext::extension_zip({{"version", version}}), developer.get());
    };
    const auto first = install(inspect_file(write_package("v1.crx", crx("1"))));
    const std::string id = first["id"];
    // For a signed package the id comes from its key, so the runtime id is known without an open
    // profile.
    EXPECT_EQ(first["runtime_id"], id);
    EXPECT_EQ(first["signature"], "verified");
    EXPECT_EQ(first["source"], "crx_file");
    // The key in the installed manifest must lead back to the same id: decode it, derive the id,
    // compare.
    const auto manifest = must(parse_json(must(read_file(folder_of(id) / "manifest.json"))));
    EXPECT_EQ(browser::extensions::extension_id_from_key(must(base64_decode(*string_at(manifest, "key")))), id);

    // Moves time between the two installs, so `updated_at` must grow by exactly 60 while
    // `installed_at` stays.
    clock.advance(std::chrono::seconds(60));
    const auto preview = inspect_file(write_package("v2.crx", crx("2")));
    EXPECT_EQ(preview["installed_version"], "1");
    EXPECT_EQ(preview["installed_envs"], Json({"default"}));
    const auto second = install(preview, {"default"});
    EXPECT_EQ(second["version"], "2");
    EXPECT_EQ(second["installed_at"], first["installed_at"]);
    EXPECT_EQ(second["updated_at"].get<int64_t>(), first["updated_at"].get<int64_t>() + 60);
    // Nothing of the old copy is left beside the new one.
    EXPECT_THAT(names_in(app_data() / "browser-extensions"), ElementsAre(id));
    // The space after the colon comes from writing the manifest anew with its key. A manifest that
    // already has a key is not rewritten and keeps the compact form it came with.
    EXPECT_THAT(read_file(folder_of(id) / "manifest.json").value_or(""), HasSubstr(R"("version": "2")"));
}

TEST_F(Extensions, LeavesAManifestThatHasItsKeyAsItIs) {
    const auto developer = ext::rsa_key();
    // This key is a fixed text and not the one that signs the package. Having any key is enough
    // for the file to stay the same byte for byte.
    const auto manifest = ext::manifest_text({{"key", "c29tZSBrZXk="}});
    const auto crx = ext::crx3(ext::zip_of({{.name = "manifest.json", .content = manifest}}), developer.get());
    const std::string id = install(inspect_file(write_package("keyed.crx", crx)))["id"];
    EXPECT_EQ(must(read_file(folder_of(id) / "manifest.json")), manifest);
}

TEST_F(Extensions, AnUpdateThatCannotMoveInLeavesTheInstalledCopyAsItWas) {
    // A key in the manifest gives both versions one id.
    const Json key = {{"key", base64_encode(ext::public_der(ext::rsa_key().get()))}};
    // Two copies of the same key, differing only in version, so the second package is an update of
    // the first.
    auto v1 = key, v2 = key;
    v1["version"] = "1";
    v2["version"] = "2";
    const std::string id = install(inspect_zip(v1))["id"];
    const auto preview = inspect_zip(v2);
    EXPECT_EQ(preview["installed_version"], "1");
    // The staged copy vanishes before it can be moved into place.
    fs::remove_all(app_data() / "browser-extension-staging" / preview["token"].get<std::string>() / "ext");
    // Only the start is compared, because the rest of the message depends on the file system.
    EXPECT_THAT(commands.failure("browser_ext_install",
                                 {{"token", preview["token"]}, {"envs", {"default"}}, {"acceptRisk", false}}),
                StartsWith("IO_ERROR"));
    EXPECT_THAT(read_file(folder_of(id) / "manifest.json").value_or(""), HasSubstr(R"("version":"1")"));
    // A single name also shows that no set-aside copy, named `.<id>-old-…`, is left beside the
    // restored one.
    EXPECT_THAT(names_in(app_data() / "browser-extensions"), ElementsAre(id));
    EXPECT_EQ(commands.call("browser_ext_list")[0]["version"], "1");
}

TEST_F(Extensions, AnUninstallDeletesOnlyWhatItMovedAsideEvenWhenReinstalledMeanwhile) {
    const auto developer = ext::rsa_key();
    const auto crx = write_package("a.crx", ext::crx3(ext::extension_zip(), developer.get()));
    const std::string id = install(inspect_file(crx))["id"];
    std::promise<void> release;
    // `waiting` tells the test that the removal has reached its pause, and `released` keeps it
    // there until the reinstall is done. That fixes an order which would otherwise depend on
    // timing.
    auto released = release.get_future().share();
    std::latch waiting(1);
    // Takes the place of the real delay before the deletion, so the test checks the 3 seconds
    // asked for without spending them.
    removal_pause = [&](Duration delay, std::stop_token) {
        EXPECT_EQ(delay, std::chrono::seconds(3));
        waiting.count_down();
        released.wait();
        return true;
    };
    EXPECT_EQ(commands.call("browser_ext_uninstall", {{"id", id}}), nullptr);
    // From here on the removal is held in its pause. The folder is already out of its place and
    // the extension unlisted, although nothing has been deleted yet.
    waiting.wait();
    EXPECT_FALSE(path_exists(folder_of(id)));
    EXPECT_EQ(commands.call("browser_ext_list"), Json::array());
    // The id is kept in the settings as a removal still to finish.
    EXPECT_EQ(must(vault->settings.get("browser.ext.pending_removals")), dump_json(Json({id})));

    // The same file has the same key, so it gets the same id and moves into the very folder the
    // uninstall emptied.
    install(inspect_file(crx));
    // The id is in use again, so it must no longer be listed for removal.
    EXPECT_EQ(must(vault->settings.get("browser.ext.pending_removals")), "[]");
    // Let go only now that the new copy is in place, so a deletion by id instead of by the moved
    // folder would destroy it.
    release.set_value();
    // Waits for the deletion to finish. The checks below need its result, and the hook refers to
    // local variables that must outlive it.
    extensions.wait_idle();
    EXPECT_TRUE(path_exists(folder_of(id) / "manifest.json"));
    EXPECT_THAT(names_in(app_data() / "browser-extensions"), ElementsAre(id));
    EXPECT_EQ(commands.failure("browser_ext_uninstall", {{"id", "nothing"}}), "NOT_FOUND: 未找到: 扩展不存在");
}

TEST_F(Extensions, PutsBackAtStartWhatAnUpdateLeftAsideAndDeletesTheRest) {
    extensions.wait_idle();  // the fixture's own start has tidied already
    const auto root = app_data() / "browser-extensions";
    const std::string a(32, 'a'), b(32, 'b');
    // Four cases: `a` has only its old copy, which goes back into place; `b` has a new copy, so
    // its old one is deleted; the `-removed-` folder is deleted in any case; `local-1` has nothing
    // set aside and stays.
    home.write(root / ("." + a + "-old-01ab") / "manifest.json", "old a");
    home.write(root / b / "manifest.json", "new b");
    home.write(root / ("." + b + "-old-02cd") / "manifest.json", "old b");
    home.write(root / ("." + b + "-removed-03ef") / "manifest.json", "gone");
    home.write(root / "local-1" / "manifest.json", "kept");
    // A second instance on the same folders goes through the start again, now with the leftovers
    // there to find.
    browser::extensions::Extensions restarted{extension_needs()};
    restarted.wait_idle();
    EXPECT_THAT(names_in(root), ElementsAre(a, b, "local-1"));
    EXPECT_EQ(must(read_file(root / a / "manifest.json")), "old a");
    EXPECT_EQ(must(read_file(root / b / "manifest.json")), "new b");
}

TEST_F(Extensions, KeepsEachOpenProfileInStepWithItsEnvironments) {
    const auto work = save_env("Work");
    // The page is open before the install, so the install has a profile to bring into step at
    // once.
    const auto tab = open_page_in(work);
    const auto preview = inspect_zip({{"name", "Keyless"}});
    const std::string id = install(preview, {work})["id"];
    // The profile is asked what it holds before anything is added.
    EXPECT_THAT(pages.profile_extensions.take_calls(), ElementsAre("list " + work, "add " + work + " runtime-" + id));
    // The id the profile gave a key-less extension is recorded.
    EXPECT_EQ(commands.call("browser_ext_list")[0]["runtime_id"], "runtime-" + id);

    // A page that opens in an environment already in step changes nothing; one out of step is brought in.
    browser.tabs().page_created.emit(work);
    // Not even a `list` is recorded: an environment known to be in step is not asked again.
    EXPECT_TRUE(pages.profile_extensions.take_calls().empty());

    // A disabled copy is enabled again; one added by other means is never touched.
    pages.profile_extensions.lists[work][0].enabled = false;
    pages.profile_extensions.lists[work].push_back({.id = "foreign", .folder = "/x"});
    // The lists above were edited directly, which starts nothing by itself, so the pass is asked
    // for here.
    extensions.apply_extension_to_open_envs({work}, std::nullopt);
    EXPECT_THAT(pages.profile_extensions.take_calls(),
                ElementsAre("list " + work, "enable " + work + " runtime-" + id));

    // An empty list does not uninstall. The extension stays known and is only taken out of the
    // open profile.
    EXPECT_EQ(commands.call("browser_ext_set_envs", {{"id", id}, {"envs", Json::array()}})["envs"], Json::array());
    EXPECT_THAT(pages.profile_extensions.take_calls(),
                ElementsAre("list " + work, "remove " + work + " runtime-" + id));
    EXPECT_EQ(commands.failure("browser_ext_set_envs", {{"id", id}, {"envs", {"nowhere"}}}),
              "INVALID_INPUT: 参数无效: 浏览环境不存在或不支持扩展：nowhere");
    (void)tab;
}

TEST_F(Extensions, AnUpdateReplacesTheOldCopyInOpenProfilesAndAnUninstallTakesItOut) {
    const auto tab = open_page_in("default");
    const auto developer = ext::rsa_key();
    const std::string id =
        install(inspect_file(write_package("v1.crx", ext::crx3(ext::extension_zip(), developer.get()))))["id"];
    // Drops what the first install recorded, so the next check sees the update alone.
    pages.profile_extensions.take_calls();
    install(inspect_file(write_package("v2.crx", ext::crx3(ext::extension_zip({{"version", "2"}}), developer.get()))));
    // Both versions have the same id, so the old copy is removed before the new one is added.
    EXPECT_THAT(pages.profile_extensions.take_calls(),
                ElementsAre("list default", "remove default " + id, "add default " + id));

    // The uninstalled id stays known, so a profile that still holds it lets it go.
    EXPECT_EQ(commands.call("browser_ext_uninstall", {{"id", id}}), nullptr);
    EXPECT_THAT(pages.profile_extensions.take_calls(), ElementsAre("list default", "remove default " + id));
    (void)tab;
}

TEST_F(Extensions, LeavesAProfileThatKeepsNothingAsItIs) {
    add_tab({.url = "https://a.test/", .page = Page::live});  // its profile has no folder
    install(inspect_zip());
    // The profile is not even asked for its list. It still counts as in step, since there is
    // nothing to apply to it.
    EXPECT_TRUE(pages.profile_extensions.take_calls().empty());
    EXPECT_TRUE(extensions.in_sync("default"));
}

// The real engine tells whether a page is there on its main loop, which reads the tabs itself (as a page opens a
// window): bringing a profile into step must not hold the tabs while it waits for that answer.
TEST_F(Extensions, BringsAProfileIntoStepWithoutHoldingTheTabsWhileThePagesAnswer) {
    open_page_in("default");
    // Another thread takes the registry's lock and is joined inside the hook. If the caller held
    // that lock, the join would not return and the test would hang rather than fail.
    pages.before_has_page = [&](const std::string&) { std::thread([&] { (void)browser.registry().lock(); }).join(); };
    extensions.apply_extension_to_open_envs({"default"}, std::nullopt);
    // Nothing is installed, so asking for the list is all there is to do.
    EXPECT_THAT(pages.profile_extensions.take_calls(), ElementsAre("list default"));
}

TEST_F(Extensions, SaysWhyAnExtensionPageCannotOpenHere) {
    // Installed but enabled in no environment, which the third refusal below needs.
    const std::string id = install(inspect_zip({{"options_page", "o.html"}}), {})["id"];
    const auto open = [&](std::string page) {
        return commands.failure("browser_ext_open_page", {{"id", id}, {"page", page}});
    };
    EXPECT_EQ(commands.failure("browser_ext_open_page", {{"id", "x"}, {"page", "options"}}),
              "NOT_FOUND: 未找到: 扩展不存在");
    // The checks run in a fixed order, and each call gets one further: unknown extension, missing
    // page, environment not enabled, engine. `popup` is refused for the missing page although the
    // extension is not enabled either.
    EXPECT_EQ(open("popup"), "INVALID_INPUT: 参数无效: 这个扩展没有这个页面");
    EXPECT_EQ(open("options"), "INVALID_INPUT: 参数无效: 当前环境没有开启这个扩展，先在扩展管理里打开它");
    commands.call("browser_ext_set_envs", {{"id", id}, {"envs", {"default"}}});
    // With the extension enabled, what remains is the engine, which has to be named in the
    // message.
    EXPECT_THAT(open("options"), HasSubstr("WebKitGTK"));
    EXPECT_EQ(commands.call("browser_ext_supported"), false);
}

TEST_F(Extensions, CancelsDiscardsAndPurgesStagedPackagesButNeverOneInUse) {
    // No token of this run belongs to this folder, so the next inspection clears it away.
    must(create_private_folders(app_data() / "browser-extension-staging" / "left-by-an-earlier-run"));
    const auto kept = inspect_zip();
    EXPECT_THAT(staged_folders(), ElementsAre(kept["token"].get<std::string>()));
    EXPECT_EQ(commands.call("browser_ext_cancel", {{"token", kept["token"]}}), nullptr);
    // Cancelling a token that was never issued succeeds as well, so a caller may cancel without
    // checking first.
    EXPECT_EQ(commands.call("browser_ext_cancel", {{"token", "never-issued"}}), nullptr);
    EXPECT_TRUE(staged_folders().empty());

    // A store download that hangs holds its token while another inspection purges an empty map.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Signals that the download request has arrived, which means the inspection already holds its
    // token.
    std::latch asked(1);
    const auto developer = ext::rsa_key();
    // A script on every site that reads cookies is what makes this package `high`. `c.js` is the
    // one file counted as scanned; the manifest is not.
    const auto crx =
        ext::crx3(ext::extension_zip({{"content_scripts", {{{"matches", {"<all_urls>"}}, {"js", {"c.js"}}}}}},
                                     {{.name = "c.js", .content = "document.cookie"}}),
                  developer.get());
    // The id asked for must come from the key that signs the package, or the download would be
    // refused as another extension.
    const auto id = browser::extensions::extension_id_from_key(ext::public_der(developer.get()));
    store_server.on("GET", "/chrome/service/update2/crx", [&](const ReceivedRequest&) {
        asked.count_down();
        released.wait();
        return Reply{.body = crx};
    });
    // `std::launch::async` is needed. A deferred call would start only at `slow.get()`, so
    // `asked.wait()` would never return.
    auto slow = std::async(std::launch::async, [&] {
        return commands.call("browser_ext_inspect", {{"input", {{"kind", "store"}, {"value", id}}}, {"lang", "en"}});
    });
    asked.wait();
    // Staged later than the hanging download. It is nevertheless the one that goes, because
    // nothing is using it.
    const auto other = inspect_zip();
    clock.advance(std::chrono::seconds(1800));
    inspect_zip();  // purges `other`, which is old now, and nothing in use
    release.set_value();
    const auto preview = slow.get();
    EXPECT_EQ(preview["source"], "chrome_store");
    EXPECT_EQ(preview["store_url"], "https://chromewebstore.google.com/detail/" + id);
    EXPECT_EQ(preview["report"]["level"], "high");
    EXPECT_EQ(preview["report"]["files_scanned"], 1);
    // The download's token is older than `other`'s and yet survives, because its inspection was
    // still running during the purge.
    EXPECT_THAT(staged_folders(), ::testing::Contains(preview["token"].get<std::string>()));
    EXPECT_THAT(staged_folders(), ::testing::Not(::testing::Contains(other["token"].get<std::string>())));
    // The surviving token can still be spent; `{}` installs it into no environment.
    EXPECT_EQ(install(preview, {}, true)["store_url"], preview["store_url"]);
}

TEST_F(Extensions, FetchesAStorePackageFromWhicheverStoreHasIt) {
    const auto developer = ext::rsa_key();
    const auto id = browser::extensions::extension_id_from_key(ext::public_der(developer.get()));
    const auto crx = ext::crx3(ext::extension_zip(), developer.get());
    const auto inspect = [&](std::string value) {
        return commands.failure("browser_ext_inspect",
                                {{"input", {{"kind", "store"}, {"value", value}}}, {"lang", "en"}});
    };
    // The Chrome store does not have it and the Edge store does. A bare id names no store, so the
    // search goes on after the 404.
    store_server.on("GET", "/chrome/*", Reply{.status = 404});
    store_server.on("GET", "/edge/*", Reply{.body = crx});
    // The spaces around the id must be trimmed before it is recognised.
    const auto preview = commands.call("browser_ext_inspect",
                                       {{"input", {{"kind", "store"}, {"value", " " + id + " "}}}, {"lang", "en"}});
    EXPECT_EQ(preview["source"], "edge_store");
    EXPECT_EQ(preview["store_url"], "https://microsoftedge.microsoft.com/addons/detail/" + id);
    EXPECT_EQ(preview["report"]["findings"][0]["code"], "sig.store");

    // A link names its store, so Edge is not tried although it would still answer with the
    // package.
    EXPECT_EQ(inspect("https://chromewebstore.google.com/detail/name/" + id),
              "NOT_FOUND: 未找到: 商店里找不到这个扩展（ID：" + id + "）");
    const auto unrecognised =
        "INVALID_INPUT: 参数无效: 请填写 Chrome 应用商店或 Edge 加载项里扩展详情页的链接，或 32 位扩展 ID";
    // Each value breaks one rule: capitals are not valid in an id, the path is wrong on a known
    // host, the host is wrong with a known path, and the last is no link at all.
    for (const auto& value : {std::string(32, 'A'), "https://chrome.google.com/extensions/" + id,
                              "https://evil.test/detail/" + id, std::string("not a link")})
        EXPECT_EQ(inspect(value), unrecognised) << value;

    // Unlike a 404, a server error ends the search, even for a bare id that Edge could still
    // serve.
    store_server.on("GET", "/chrome/*", Reply{.status = 500});
    EXPECT_EQ(inspect(id), "HTTP_ERROR: HTTP 请求失败: 商店返回 500 Internal Server Error，下载失败");
    // The body begins like a zip, which would do for a local file, but a store has to deliver a
    // crx.
    store_server.on("GET", "/chrome/*", Reply{.body = "PK\x03\x04 not a crx"});
    EXPECT_EQ(inspect("https://chrome.google.com/webstore/detail/x/" + id),
              "INVALID_INPUT: 参数无效: 下载到的不是扩展安装包");
    // A store that serves another extension than the one asked for.
    store_server.on("GET", "/chrome/*", Reply{.body = ext::crx3(ext::extension_zip(), ext::rsa_key().get())});
    // The package is correctly signed, but with a fresh key, so the id derived from it is not the
    // one asked for.
    EXPECT_EQ(inspect(id),
              "DANGEROUS_OPERATION: 危险操作被拒绝: 下载到的扩展和商店里的不是同一个（ID 对不上），已停止安装");
    EXPECT_TRUE(staged_folders().size() == 1);  // only the first preview's
}

TEST_F(Extensions, RefusesLocalFilesThatAreNoPackagesOrTooLarge) {
    const auto inspect = [&](const fs::path& file, std::string kind = "file") {
        return commands.failure("browser_ext_inspect",
                                {{"input", {{"kind", kind}, {"value", file.native()}}}, {"lang", "en"}});
    };
    EXPECT_EQ(inspect(write_package("a.crx", "hello")), "INVALID_INPUT: 参数无效: 不是 .crx 或 .zip 扩展安装包");
    const auto big = write_package("big.zip", "PK\x03\x04");
    // Grows the file to 104857601 bytes, one more than 100 MiB. It begins like a zip, so the size
    // is left as the reason for refusal.
    fs::resize_file(big, 100 * 1024 * 1024 + 1);
    EXPECT_EQ(inspect(big), "INVALID_INPUT: 参数无效: 安装包太大，不像正常的扩展");
    // What follows the colon comes from the system, so only the start is compared.
    EXPECT_THAT(inspect(home / "missing.zip"), StartsWith("INVALID_INPUT: 参数无效: 读不了这个文件："));
    EXPECT_EQ(inspect(home / "missing", "folder"), "INVALID_INPUT: 参数无效: 请选择扩展所在的文件夹");
    // The name's ending plays no part.
    EXPECT_EQ(inspect_file(write_package("zip.crx", ext::extension_zip()))["source"], "zip_file");
    // An unknown kind fails with a message that mentions `store`, one of the valid ones.
    EXPECT_THAT(commands.failure("browser_ext_inspect", {{"input", {{"kind", "url"}, {"value", "x"}}}, {"lang", "en"}}),
                HasSubstr("store"));
    // Only the package that passed is staged; the refused ones left nothing behind.
    EXPECT_TRUE(staged_folders().size() == 1);
}

TEST_F(Extensions, ListsADamagedRowWithTheStoredLevel) {
    // The row is written directly because an install would not produce it: unknown source and
    // signature, a report with nothing but a level that contradicts the `risk_level` column, and
    // an icon path that leads out of the folder.
    must(vault->db.execute(
        "INSERT INTO browser_extensions (id, name, version, source, signature, risk_level, report, installed_at, "
        "updated_at, icon_path) VALUES ('local-1', 'Old', '1', 'odd', 'odd', 'high', '{\"level\":\"low\"}', 5, 5, '../x.png')"));
    const auto listed = commands.call("browser_ext_list");
    ASSERT_EQ(listed.size(), 1U);
    // The column's `high` wins over the report's `low`, and the missing fields are filled with
    // empty values so a reader finds the full shape.
    EXPECT_EQ(
        listed[0]["report"],
        Json::parse(
            R"({"level":"high","findings":[],"all_sites":false,"sites":[],"domains":[],"files_scanned":0,"truncated":false})"));
    // Values that are not recognised fall back to `folder` and `none` instead of making the whole
    // list fail.
    EXPECT_EQ(listed[0]["source"], "folder");
    EXPECT_EQ(listed[0]["signature"], "none");
    EXPECT_EQ(listed[0]["icon"], nullptr);
}

}  // namespace
}  // namespace tavik::test
