/*
 * Tests publishing a crate with shell scripts in place of rustup and cargo, so nothing is
 * uploaded; the last test alone runs the machine's real toolchain, in dry runs. The fixture lays
 * out a home folder with the scripts, a project and a credential. The fake cargo logs its
 * arguments and parts of its environment to calls.log and answers from files beside it. A publish
 * that is not a dry run needs pass_the_gate first, since the tool compares the crate it packs with
 * the one already in the target folder.
 */
#include <unistd.h>

#include <cstdlib>

#include "base/process.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "gate/test_gate.h"
#include "tools/publishing/tools.h"

namespace tavik::tools {
namespace {

using test::must;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view token = "cio-registry-token-0123456789";
// Names the folder of the fake cargo and is what the fake rustup reports as active; the two must
// agree for the tool to find that cargo.
constexpr std::string_view toolchain = "stable-x86_64-unknown-linux-gnu";

/// A cargo that records how it was started, and answers as the real one would.
constexpr std::string_view fake_cargo = R"(#!/bin/sh
here=$(dirname "$0")
log="$here/../../../../calls.log"
echo "ARGS $*" >> "$log"
env | grep -E '^(CARGO_REGISTR|CARGO_HTTP_PROXY|RUSTC_WRAPPER|RUSTUP_TOOLCHAIN)' | sed 's/^/ENV /' >> "$log"
case "$1" in
  metadata) cat "$here/metadata.json" ;;
  package)
    if [ "$2" = "--list" ]; then printf 'Cargo.toml\nsrc/lib.rs\n'; exit 0; fi
    stat -c "FOLDER %a %n" "$6" >> "$log"
    mkdir -p "$6/package" && cp "$here/packaged.crate" "$6/package/$4-0.1.0.crate" ;;
  publish)
    echo "   Uploading $6 v0.1.0 with $CARGO_REGISTRY_TOKEN" >&2
    cat "$here/publish-answer" >&2 ;;
esac
)";

// In cargo's metadata a null publish means no restriction, an empty list is publish = false, and
// other lists name the registries allowed, so of the three named packages only demo may go to
// crates-io.
Json metadata(std::string_view target, size_t padding_packages = 0) {
    Json packages = Json::array({{{"name", "demo"}, {"version", "0.1.0"}, {"publish", nullptr}},
                                 {{"name", "private"}, {"version", "0.1.0"}, {"publish", Json::array()}},
                                 {{"name", "elsewhere"}, {"version", "0.1.0"}, {"publish", Json::array({"mine"})}}});
    for (size_t i = 0; i < padding_packages; ++i) {
        packages.push_back(
            {{"name", fmt::format("member-{}", i)}, {"version", "1.0.0"}, {"description", std::string(200, 'd')}});
    }
    return {{"packages", packages}, {"target_directory", target}};
}

/// The publish tool with a toolchain of scripts in a rustup home of the test's own.
class CratesPublish : public testing::Test, public test::TestGate {
protected:
    CratesPublish() {
        unsetenv("RUSTUP_HOME");
        unsetenv("CARGO_HOME");
        const auto bin = home / ".rustup/toolchains" / toolchain / "bin";
        // The script climbs four folders from bin to put calls.log in the home folder. It reads
        // arguments by position: for package the name is the fourth and the target folder the
        // sixth, for publish the name is the sixth. A new argument order in the tool therefore
        // needs a change here too.
        home.write(".rustup/toolchains/" + std::string(toolchain) + "/bin/cargo", fake_cargo);
        fs::permissions(bin / "cargo", fs::perms::owner_all);
        home.write("fake-bin/rustup",
                   "#!/bin/sh\nenv | grep '^RUSTUP_TOOLCHAIN' | sed 's/^/RUSTUP SAW /' >> \"$HOME_LOG\"\n"
                   "cat \"$(dirname \"$0\")/active\"\n");
        fs::permissions(home / "fake-bin/rustup", fs::perms::owner_all);
        set_active(std::string(toolchain) + " (default)");
        set_metadata(metadata((project / "target").string()));
        // The same bytes as pass_the_gate writes, so the two crates match unless a test changes
        // one.
        must(write_file_atomically(bin / "packaged.crate", "crate bytes"));
        must(write_file_atomically(bin / "publish-answer", "    Uploaded demo v0.1.0 to registry `crates-io`\n"));
        home.write("project/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
        // The list says Demo and the package is demo, so a publish passes only if the match
        // ignores case.
        add_credential("crates", test::CredentialKind::CargoRegistry,
                       dump_json({{"token", token}, {"allowed_crates", Json::array({"Demo", "other_crate"})}}));
        install(crate_tools(crates));
    }

    void set_active(std::string_view text) { home.write("fake-bin/active", text); }
    void set_metadata(const Json& value) { home.write(bin_path("metadata.json"), dump_json(value)); }
    std::string bin_path(std::string_view name) const {
        return fmt::format(".rustup/toolchains/{}/bin/{}", toolchain, name);
    }
    // Puts the crate under the target_directory that the metadata names. Without it a publish is
    // refused, while a dry run only warns.
    void pass_the_gate() { home.write("project/target/package/demo-0.1.0.crate", "crate bytes"); }

    Result<gate::ToolOutput> publish(Json extra = Json::object()) {
        Json args{{"manifest_dir", project.string()},
                  {"package", "demo"},
                  {"version", "0.1.0"},
                  {"credential_name", "crates"}};
        args.update(extra);
        return call("crates_publish", args);
    }
    std::string calls() const { return home.read("calls.log"); }

    const fs::path project = home / "project";
    net::ServiceAddresses services;
    // The scripts' folder comes first in the search path, ahead of a real rustup on the machine.
    CrateTools crates{vault->access, http,
                      proxy,         services,
                      home.path(),   (home / "fake-bin").string() + ":" + environment_variable("PATH").value_or("")};
};

TEST_F(CratesPublish, TheTokenReachesCargoThroughItsEnvironmentAloneAndComesBackMasked) {
    pass_the_gate();
    // These stand for what a user's shell may hold. The credential's token must replace the first,
    // and the other values must not show up in the log.
    setenv("CARGO_REGISTRY_TOKEN", "inherited-token-abcdef", 1);
    setenv("CARGO_REGISTRIES_MINE_TOKEN", "other-registry-token", 1);
    setenv("RUSTC_WRAPPER", "/tmp/wrapper", 1);
    setenv("RUSTUP_TOOLCHAIN", "my-own", 1);
    setenv("HOME_LOG", (home / "calls.log").c_str(), 1);
    use_proxy("http://127.0.0.1:9");

    const auto output = must(publish());
    // The fake cargo prints the token it was given, so the mask in the text shows that the tool
    // filters cargo's output.
    EXPECT_THAT(output.text, AllOf(HasSubstr("✓ 已发布 demo v0.1.0 → crates-io"),
                                   HasSubstr("Uploading demo v0.1.0 with ●●●●●●●●"), Not(HasSubstr(token))));
    EXPECT_EQ(output.credential_names, std::vector<std::string>{"crates"});

    const auto log = calls();
    EXPECT_THAT(log, HasSubstr(fmt::format("ENV CARGO_REGISTRY_TOKEN={}", token)));
    EXPECT_THAT(log, HasSubstr("ENV CARGO_REGISTRY_CREDENTIAL_PROVIDER=cargo:token"));
    EXPECT_THAT(log, HasSubstr("ARGS publish --no-verify --registry crates-io -p demo --target-dir "));
    // Only the command lines are searched for the token: the ENV lines hold it by design, while
    // arguments can usually be read by other processes on the machine.
    for (const auto line : split_lines(log)) {
        if (line.starts_with("ARGS")) {
            EXPECT_THAT(std::string(line), Not(HasSubstr(token)));
        }
    }
    EXPECT_THAT(log, AllOf(Not(HasSubstr("inherited-token")), Not(HasSubstr("other-registry-token")),
                           Not(HasSubstr("RUSTC_WRAPPER")), Not(HasSubstr("RUSTUP SAW")), Not(HasSubstr("my-own"))));
    EXPECT_THAT(log, HasSubstr("ENV CARGO_HTTP_PROXY=http://127.0.0.1:9"));
    EXPECT_THAT(dump_json(to_json(audit_rows())), Not(HasSubstr(token)));
}

TEST_F(CratesPublish, RefusesAnUploadThatCouldGoWrong) {
    // The expected texts also fix the order of the checks. A publish of private is refused because
    // allowed_crates lacks it; its publish = false comes up only in a dry run, which doesn't go by
    // the credential's list.
    const struct {
        std::function<void()> arrange;
        Json args;
        std::string expected;
    } cases[] = {
        {[] {}, Json::object(), "没找到发版闸门的打包产物"},
        {[this] { home.write("project/target/package/demo-0.1.0.crate", "edited since"); }, Json::object(),
         "Tavik 打出的包与闸门验证过的包不一致，已拒绝上传"},
        {[] {}, {{"version", "0.2.0"}}, "版本对不上，已拒绝：你确认的是 demo 0.2.0，Cargo.toml 里实际是 0.1.0"},
        {[] {}, {{"package", "private"}}, "allowed_crates 里没有 private（有：Demo、other_crate）"},
        {[] {}, {{"package", "private"}, {"dry_run", true}}, "private 在 Cargo.toml 里设了 publish = false"},
        {[] {},
         {{"package", "elsewhere"}, {"dry_run", true}},
         R"(elsewhere 的 publish 白名单是 ["mine"]，不含 crates-io)"},
        {[] {},
         {{"package", "absent"}, {"dry_run", true}},
         "workspace 里没有包 absent（有：demo, private, elsewhere）"},
        {[] {},
         {{"dryrun", true}},
         "unknown field `dryrun`, expected one of `manifest_dir`, `package`, `version`, "
         "`credential_name`, `dry_run`"},
        {[] {}, {{"manifest_dir", "//server/share"}}, "manifest_dir 不接受 UNC / 设备路径"},
        {[] {}, {{"manifest_dir", "project"}}, "manifest_dir 必须是绝对路径: project"},
        {[this] { set_active("my-toolchain"); }, Json::object(),
         "该目录的活跃工具链不是 rustup 官方渠道（my-toolchain）"},
        {[this] { set_active("nightly-2024-05-01"); }, Json::object(), "工具链 nightly-2024-05-01 未安装"},
        {[this] {
             // The line break and indent that end the expected text require a further line below
             // the wrapper, so the refusal may not end with that entry.
             home.write("project/.cargo/config.toml",
                        "[build]\ntarget = \"x\"\nrustc-wrapper = \"w\"\n[registries.x]\nindex = \"i\"\n");
         },
         Json::object(), "config.toml → build.rustc-wrapper\n  "},
        {[this] { home.write("project/.cargo/config.toml", "[http\n"); }, Json::object(), "不是合法 TOML"},
    };
    for (const auto& [arrange, args, expected] : cases) {
        // Each case starts from the same state, since a crate or config left by an earlier one
        // could change which refusal comes. remove_all accepts a folder that doesn't exist.
        set_active(std::string(toolchain));
        remove_all(project / ".cargo");
        remove_all(project / "target");
        arrange();
        EXPECT_THAT(publish(args).error().message(), HasSubstr(expected)) << expected;
    }
    // The case with the edited crate does get as far as packing, so it is the publish command
    // alone that must be absent.
    EXPECT_THAT(calls(), Not(HasSubstr("ARGS publish")));

    // The same files stand behind the link, so only the link can be the reason. The invalid config
    // of the last case is still in place, so the link has to be reported ahead of it.
    const auto installed = home / ".rustup/toolchains" / toolchain;
    fs::rename(installed, home / "elsewhere");
    create_directory_symlink(home / "elsewhere", installed);
    EXPECT_THAT(publish({{"dry_run", true}}).error().message(), HasSubstr("是链接而非真实安装，已拒绝"));
}

TEST_F(CratesPublish, ReadsTheMetadataOfALargeWorkspaceWhole) {
    // A thousand packages with 200-byte descriptions make over 200 kB, more than the 64 KiB that a
    // Linux pipe holds by default, so output taken through a pipe has to be read while cargo runs.
    set_metadata(metadata((project / "target").string(), 1000));
    const auto output = must(publish({{"dry_run", true}}));
    EXPECT_THAT(output.text,
                AllOf(HasSubstr("预检通过（未上传、未使用凭据）：demo v0.1.0 → crates-io"),
                      HasSubstr("⚠️ 还没有闸门产物"), HasSubstr("HEAD （非 git 仓库或读取失败）"),
                      HasSubstr("打包文件清单：\nCargo.toml\nsrc/lib.rs")));
    EXPECT_TRUE(output.credential_names.empty());
}

TEST_F(CratesPublish, PackagesInAPrivateFolderThatIsGoneAfterwards) {
    must(publish({{"dry_run", true}}));
    const auto log = calls();
    const auto line = log.substr(log.find("FOLDER "));
    // In "FOLDER 700 /a/b" the mode starts at index 7, the next space is at 10, and the path runs
    // from 11 to the line break.
    const auto folder =
        fs::path(std::string(trim(line.substr(line.find(' ', 7) + 1, line.find('\n') - line.find(' ', 7) - 1))));
    EXPECT_TRUE(line.starts_with("FOLDER 700 ")) << line;
    EXPECT_THAT(folder.filename().string(), Not(HasSubstr(std::to_string(getpid()))))
        << "its name is not to be guessed";
    EXPECT_FALSE(path_exists(folder));
}

TEST_F(CratesPublish, OnePublishRunsAtATime) {
    // Taking the flag by hand stands for a publish in progress. It must be cleared again, or the
    // second call would be refused as well.
    crates.publishing.test_and_set();
    EXPECT_THAT(publish().error().message(), HasSubstr("已有一个 crate 发布在进行中，等它结束再试"));
    crates.publishing.clear();
    pass_the_gate();
    EXPECT_TRUE(publish());
}

/// The real toolchain of this machine, in a dry run that needs no token and uploads nothing.
TEST(CratesPublishWithCargo, ADryRunPackagesTheCrateAsTheGateDid) {
    if (!find_program("rustup") || !find_program("cargo")) GTEST_SKIP() << "no rustup toolchain on this machine";
    test::TestGate gate;
    const net::ServiceAddresses services;
    // The user's real home folder is passed here, for the installed toolchain, while the probe
    // project lives in the test's own home.
    CrateTools crates{gate.vault->access,
                      gate.http,
                      gate.proxy,
                      services,
                      must(UserFolders::from_environment()).home,
                      environment_variable("PATH").value_or("")};
    gate.add_credential("crates", test::CredentialKind::CargoRegistry, R"({"token": "cio-unused-token-0123"})");
    gate.install(crate_tools(crates));
    const auto project = gate.home / "probe";
    gate.home.write("probe/Cargo.toml",
                    "[package]\nname = \"tavik-probe\"\nversion = \"0.1.0\"\nedition = \"2021\"\nlicense = \"MIT\"\n"
                    "description = \"probe\"\n");
    gate.home.write("probe/src/lib.rs", "pub fn probe() {}\n");
    // Plays the gate: a real cargo package run leaves its crate in target/package for the tool to
    // compare with.
    const auto gate_run = must(
        run_process({.program = "cargo", .args = {"package", "-p", "tavik-probe"}, .cwd = project}, {.timeout = 240s}));
    ASSERT_TRUE(gate_run.status.success()) << gate_run.err;

    const auto dry_run = [&] {
        return gate.answer(
            "crates_publish",
            {{"manifest_dir", project.string()}, {"package", "tavik-probe"}, {"version", "0.1.0"}, {"dry_run", true}});
    };
    EXPECT_THAT(dry_run(), AllOf(HasSubstr("预检通过"), HasSubstr("✓ 与闸门验证过的包一致"), HasSubstr("src/lib.rs")));
    // The gate's crate stays as it was, so packing the edited source gives a mismatch. A dry run
    // reports that as a warning, where a publish is refused.
    gate.home.write("probe/src/lib.rs", "pub fn probe() { let _edited = 1; }\n");
    EXPECT_THAT(dry_run(), HasSubstr("⚠️ 与闸门产物不一致"));
}

}  // namespace
}  // namespace tavik::tools
