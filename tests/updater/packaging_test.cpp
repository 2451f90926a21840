/*
 * Checks how the updater's settings are put together from a packager's JSON file in the install
 * tree and the built-in defaults. The first test rewrites that one file step by step and looks at
 * which values win, how endpoints get their labels and which contents are refused. The second
 * feeds the resulting endpoints and key to an updater and lets it fetch a signed release from a
 * local server.
 */
#include "updater/packaging.h"
#include "test_updater.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using updater::UpdatePhase;

// The single endpoint labelled R2 is how the tests below recognise that the defaults were used.
const updater::UpdateSettings built_in{{{"R2", "https://r2.example/releases"}}, ""};

TEST(UpdateSettings, ComeFromThePackagersFileInTheInstallTreeOverTheBuiltInOnes) {
    const TempHome tree;
    // No install tree at all, and then a tree without the file, both give the built-in endpoints
    // and no error.
    EXPECT_EQ(must(updater::update_settings(std::nullopt, built_in)).endpoints.size(), 1u);
    EXPECT_EQ(must(updater::update_settings(tree.path(), built_in)).endpoints[0].base_url,
              built_in.endpoints[0].base_url);

    // Endpoints are bare addresses here, so labels are derived: the first gets its host name, the
    // second the name of a known host. Plain http is accepted as well.
    tree.write(
        updater::packaging_file_in_tree,
        R"({"plugins":{"updater":{"pubkey":"a2V5","endpoints":["https://mirror.example/r","http://gitee.example/r"]}}})");
    const auto set = must(updater::update_settings(tree.path(), built_in));
    EXPECT_EQ(set.public_key, "a2V5");
    ASSERT_EQ(set.endpoints.size(), 2u);
    EXPECT_EQ(set.endpoints[0].base_url, "https://mirror.example/r");
    EXPECT_EQ(set.endpoints[0].label, "mirror.example");
    EXPECT_EQ(set.endpoints[1].label, "Gitee");

    // A file that sets only the key keeps the built-in endpoints, so the two are merged field by
    // field.
    tree.write(updater::packaging_file_in_tree, R"({"plugins":{"updater":{"pubkey":"a2V5"}}})");
    EXPECT_EQ(must(updater::update_settings(tree.path(), built_in)).endpoints[0].label, "R2");

    // File contents paired with a part of the expected message. A file that is present but wrong
    // is an error and does not fall back to the defaults.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"{", "不是 JSON"},
        {R"({"plugins":{"updater":{"pubkey":7}}})", "plugins.updater.pubkey 必须是字符串"},
        {R"({"plugins":{"updater":{"endpoints":[]}}})", "必须是非空的地址列表"},
        {R"({"plugins":{"updater":{"endpoints":["file:///etc"]}}})", "不是 http(s) 地址的项：\"file:///etc\""},
    };
    for (const auto& [text, reason] : refused) {
        tree.write(updater::packaging_file_in_tree, text);
        EXPECT_THAT(failure_of(updater::update_settings(tree.path(), built_in)), HasSubstr(reason)) << text;
    }
}

TEST(UpdateSettings, GiveTheUpdaterTheKeyThatVerifiesAPackagedRelease) {
    HttpServer server;
    const Keys keys;
    UpdaterRig rig(server, "");
    const auto package = package_bytes(rig.home, "1.2.0");
    const auto signature = keys.sign(rig.home.write("signed.tar", package));
    // Served under /packaged, the address that only the packager's file names, so the updater
    // finds the manifest only if that endpoint is used.
    server.on("GET", "/packaged/latest.json", Reply::json(rig.manifest("1.2.0", "/pkg/v1.2.0/tavik.tar", signature)));
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package});

    const TempHome tree;
    tree.write(
        updater::packaging_file_in_tree,
        dump_json(Json{
            {"plugins", {{"updater", {{"pubkey", keys.public_key()}, {"endpoints", {server.url("/packaged")}}}}}}}));
    const auto settings = must(updater::update_settings(tree.path(), built_in));
    rig.endpoints = settings.endpoints;
    rig.public_key = settings.public_key;
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);
}

}  // namespace
}  // namespace tavik::test
