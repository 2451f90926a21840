#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/bindings.h"
#include "browser/browser_fixture.h"
#include "browser/fingerprint.h"
#include "support/raw_connection.h"

namespace tavik::test {
namespace {

class EnvRecords : public BrowserTest {
protected:
    Json input(Json changes = Json::object()) {
        Json given = {{"name", "shop"}, {"color", "#336699"}};
        given.update(changes);
        return given;
    }
};

TEST_F(EnvRecords, SaveNewOnesAtTheEndAndKeepOrderCreationAndPasswordOnChange) {
    auto first = commands.call("browser_env_save", {{"id", nullptr}, {"input", input({{"proxy_pass", "secret"}})}});
    clock.advance(10s);
    auto second = commands.call("browser_env_save", {{"input", input({{"name", "  work  "}})}});
    EXPECT_EQ(first["sort_order"], 1);
    EXPECT_EQ(second["sort_order"], 2);
    EXPECT_EQ(second["name"], "work");
    EXPECT_TRUE(first["has_proxy_pass"]);
    EXPECT_EQ(first.size(), 18U);
    EXPECT_FALSE(first.contains("proxy_pass"));

    clock.advance(10s);
    auto changed = commands.call("browser_env_save", {{"id", first["id"]}, {"input", input({{"note", "n"}})}});
    EXPECT_EQ(changed["sort_order"], 1);
    EXPECT_EQ(changed["created_at"], first["created_at"]);
    EXPECT_EQ(changed["updated_at"], clock.unix_seconds());
    EXPECT_TRUE(changed["has_proxy_pass"]) << "an absent password keeps the stored one";
    const std::string id = first["id"];
    EXPECT_EQ(std::string(must(proxy.environments().load_proxy_password(id))->expose()), "secret");
    auto cleared = commands.call("browser_env_save", {{"id", id}, {"input", input({{"proxy_pass", ""}})}});
    EXPECT_FALSE(cleared["has_proxy_pass"]);
    EXPECT_EQ(must(vault->db.query_one<int64_t>("SELECT COUNT(*) FROM app_config WHERE key LIKE 'browser.env.%'")), 0);

    auto listed = commands.call("browser_env_list");
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["id"], id);
    commands.call("browser_env_reorder", {{"ids", {second["id"], id}}});
    EXPECT_EQ(commands.call("browser_env_list")[0]["id"], second["id"]);
    EXPECT_EQ(commands.failure("browser_env_reorder", {{"ids", {id, "default", second["id"]}}}),
              "INVALID_INPUT: 参数无效: 默认环境不参与排序");
    EXPECT_EQ(commands.call("browser_env_list")[0]["id"], second["id"]);
}

TEST_F(EnvRecords, RefuseWhatCannotBeSaved) {
    const std::string long_name(41, 'x');
    const std::vector<std::pair<Json, std::string>> cases = {
        {input({{"name", "  "}}), "INVALID_INPUT: 参数无效: 请填写环境名称"},
        {input({{"name", long_name}}), "INVALID_INPUT: 参数无效: 环境名称和分组都不能超过 40 个字"},
        {input({{"color", "blue"}}), "INVALID_INPUT: 参数无效: 环境颜色要写成 # 加 6 位十六进制数字"},
        {input({{"net_mode", "custom"}, {"proxy_host", "socks5://h"}, {"proxy_port", 1080}}),
         "INVALID_INPUT: 参数无效: 固定出口需要填写代理主机（只填主机名或 IP）"},
        {input({{"net_mode", "custom"}, {"proxy_host", "h"}}), "INVALID_INPUT: 参数无效: 固定出口需要填写代理端口"},
        {input({{"net_mode", "custom"}, {"proxy_host", "bad host"}, {"proxy_port", 1080}}),
         "INVALID_INPUT: 代理地址无效：invalid domain character"},
        {input({{"net_mode", "custom"}, {"proxy_host", std::string("a\0b", 3)}, {"proxy_port", 1080}}),
         "INVALID_INPUT: 代理地址无效：invalid domain character"},
        {input({{"net_mode", "custom"}, {"proxy_host", "[::1"}, {"proxy_port", 1080}}),
         "INVALID_INPUT: 代理地址无效：invalid IPv6 address"},
        {input({{"proxy_user", std::string(256, 'u')}}),
         "INVALID_INPUT: 参数无效: 代理用户名和密码都不能超过 255 字节"},
        {input({{"start_url", "file:///etc/passwd"}}),
         "INVALID_INPUT: 参数无效: 起始页不是有效的网址：file:///etc/passwd"},
        {input({{"fingerprint", {{"hw", 65}}}}), "INVALID_INPUT: 参数无效: 指纹配置格式不对"},
        {input({{"fingerprint", {{"preset", "linux"}}}}), "INVALID_INPUT: 参数无效: 指纹配置格式不对"},
        {input({{"fingerprint", Json::array()}}), "INVALID_INPUT: 参数无效: 指纹配置格式不对"},
    };
    for (const auto& [given, refusal] : cases) {
        EXPECT_EQ(commands.failure("browser_env_save", {{"id", nullptr}, {"input", given}}), refusal) << given.dump();
    }
    EXPECT_EQ(commands.failure("browser_env_save", {{"id", "default"}, {"input", input()}}),
              "INVALID_INPUT: 参数无效: 默认环境不能在这里编辑");
    EXPECT_EQ(commands.failure("browser_env_save", {{"id", "nope"}, {"input", input()}}),
              "NOT_FOUND: 未找到: 浏览环境 nope 不存在");
    EXPECT_EQ(commands.call("browser_env_list"), Json::array());
}

TEST_F(EnvRecords, InstallTheSavedExitInTheEnvironmentsRoute) {
    auto saved = commands.call(
        "browser_env_save",
        {{"input",
          input({{"net_mode", "custom"}, {"proxy_kind", "http"}, {"proxy_host", "127.0.0.1"}, {"proxy_port", 3128}})}});
    auto entry = proxy.router().env_entry(saved["id"]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, browser_proxy::EnvRoutingEntry::Kind::Fixed);
    EXPECT_EQ(entry->upstream->href(), "http://127.0.0.1:3128/");

    // An exit that can't be installed is no saved change: the row and the route keep the exit in force.
    EXPECT_EQ(commands.failure(
                  "browser_env_save",
                  {{"id", saved["id"]},
                   {"input", input({{"net_mode", "custom"}, {"proxy_host", "bad host"}, {"proxy_port", 3129}})}}),
              "INVALID_INPUT: 代理地址无效：invalid domain character");
    EXPECT_EQ(commands.call("browser_env_list")[0]["proxy_port"], 3128);
    EXPECT_EQ(proxy.router().env_entry(saved["id"])->upstream->href(), "http://127.0.0.1:3128/");
}

// Which connections a new exit moves is the listener's own test; here, that a save leaves the others alone.
TEST_F(EnvRecords, ASavedChangeThatKeepsTheRouteKeepsTheConnections) {
    HttpServer site;
    site.on("GET", "/", Reply{.body = "hi"});
    const auto direct = input({{"net_mode", "direct"}});
    const std::string id = commands.call("browser_env_save", {{"input", direct}})["id"];
    const auto port = must(proxy.open_environment(id));
    auto kept = std::make_unique<RawConnection>(port);
    kept->send(fmt::format("CONNECT 127.0.0.1:{0} HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n", site.port()));
    EXPECT_EQ(kept->receive(39), "HTTP/1.1 200 Connection Established\r\n\r\n");
    auto with_note = direct;
    with_note["note"] = "only a note";
    commands.call("browser_env_save", {{"id", id}, {"input", with_note}});
    kept->send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(kept->receive_all().ends_with("hi"));
}

TEST_F(EnvRecords, ProbeTheExitsOfEnvironmentsThatNeverOpenedAPage) {
    const std::string id = commands.call("browser_env_save", {{"input", input({{"net_mode", "direct"}})}})["id"];
    proxy.router().remove_env_upstream(id);
    EXPECT_EQ(commands.call("browser_env_exits", {{"ids", {id}}, {"probe", false}}), Json::array());
    auto probed = commands.call("browser_env_exits", {{"ids", {id, "no-such-env"}}, {"probe", true}});
    ASSERT_EQ(probed.size(), 1U) << probed;
    EXPECT_EQ(probed[0]["id"], id);
    EXPECT_EQ(probed[0]["via"], "direct");
    EXPECT_EQ(probed[0]["location"]["ip"], "203.0.113.7");
    EXPECT_EQ(commands.call("browser_env_exits", {{"ids", {id}}, {"probe", false}})[0]["location"]["ip"],
              "203.0.113.7");
}

TEST_F(EnvRecords, ProbeOnlyAFixedExitOfAnUnsavedEnvironment) {
    EXPECT_EQ(commands.failure("browser_env_probe_draft", {{"id", nullptr}, {"input", input()}}),
              "INVALID_INPUT: 参数无效: 只有「固定出口」需要先测试代理");
    // An upstream that answers for every host, as a proxy would.
    HttpServer upstream;
    upstream.on("GET", "/cdn-cgi/trace", Reply{.body = "ip=198.51.100.9\nloc=SE\n"});
    auto draft = input(
        {{"net_mode", "custom"}, {"proxy_kind", "http"}, {"proxy_host", "127.0.0.1"}, {"proxy_port", upstream.port()}});
    auto location = commands.call("browser_env_probe_draft", {{"id", nullptr}, {"input", draft}});
    EXPECT_EQ(location["ip"], "198.51.100.9");
    EXPECT_EQ(location["country"], "SE");
}

TEST_F(EnvRecords, BindACredentialToOneEnvironmentAtATime) {
    const std::string e1 = commands.call("browser_env_save", {{"input", input({{"name", "e1"}})}})["id"];
    const std::string e2 = commands.call("browser_env_save", {{"input", input({{"name", "e2"}})}})["id"];
    const auto a = add_credential("cred_a", CredentialKind::GenericPassword, R"({"password":"p"})").id;
    const auto b = add_credential("cred_b", CredentialKind::GenericPassword, R"({"password":"p"})").id;
    EXPECT_EQ(commands.call("browser_cred_bindings"), Json::array());

    commands.call("browser_cred_bind_set", {{"envId", e1}, {"credentialIds", {a, b}}});
    commands.call("browser_cred_bind_set", {{"envId", e2}, {"credentialIds", {b}}});
    auto bindings = commands.call("browser_cred_bindings");
    EXPECT_THAT(bindings, ::testing::UnorderedElementsAre(Json{{"credential_id", a}, {"env_id", e1}},
                                                          Json{{"credential_id", b}, {"env_id", e2}}));
    commands.call("browser_cred_bind_set", {{"envId", e1}, {"credentialIds", Json::array()}});
    EXPECT_EQ(commands.call("browser_cred_bindings"),
              json(fmt::format(R"([{{"credential_id":"{}","env_id":"{}"}}])", b, e2)));

    EXPECT_EQ(commands.failure("browser_cred_bind_set", {{"envId", "default"}, {"credentialIds", {a}}}),
              "INVALID_INPUT: 参数无效: 账号只能绑定到自建环境；默认环境里所有未绑定的账号都可直接使用");
    EXPECT_EQ(commands.failure("browser_cred_bind_set", {{"envId", "nope"}, {"credentialIds", {a}}}),
              "NOT_FOUND: 未找到: 浏览环境 nope 不存在");

    browser::CredentialBindings check{vault->db, proxy.environments()};
    EXPECT_EQ(check.check(b, e2, false), false);
    EXPECT_EQ(check.check(a, "default", false), false) << "unbound";
    EXPECT_EQ(check.check(b, "default", true), true);
    const auto refused = check.check(b, e1, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "权限被拒绝: 这个账号属于「e2」环境，在当前环境填充会让两个环境被关联；请到「e2」里使用它");
}

TEST(Fingerprint, ReadsThePresetWithAutomaticValuesForWhatIsMissing) {
    const std::vector<std::pair<Json, browser::FingerprintPreset>> cases = {
        {Json::object(), {}},
        {json(R"([1])"), {}},
        {json(R"({"lang":"de-DE","tz":"Europe/Berlin","hw":0,"preset":"mac","webrtc":"allow","noise":"off"})"),
         {.language = "de-DE",
          .time_zone = "Europe/Berlin",
          .cpu_cores = 1,
          .mac = true,
          .block_webrtc = false,
          .canvas_noise = false}},
        {json(R"({"hw":200,"lang":5,"preset":"win"})"), {.cpu_cores = 64}},
    };
    for (const auto& [given, preset] : cases) EXPECT_EQ(browser::parse_fingerprint_preset(given), preset) << given;
}

TEST(Fingerprint, CodesASeedInNineCharacters) {
    EXPECT_EQ(browser::fingerprint_seed_code("abc"), "1A47-E90B");
    EXPECT_EQ(browser::fingerprint_seed_code(""), "811C-9DC5");
    EXPECT_EQ(browser::fingerprint_seed_code(std::nullopt), std::nullopt);
    EXPECT_EQ(browser::fingerprint_seed_code("环境")->size(), 9U);
}

}  // namespace
}  // namespace tavik::test
