#include "browser_proxy/environments.h"

#include "base/encoding.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace browser_proxy;

class Environments : public testing::Test, public TestVault {
protected:
    void add_row(std::string_view values) {
        must(vault->db.execute(fmt::format(
            "INSERT INTO browser_envs (id, name, color, net_mode, proxy_kind, proxy_host, proxy_port, proxy_user, "
            "on_fail, fingerprint, sort_order, created_at, updated_at) VALUES ({})",
            values)));
    }

    void store_password(const std::string& env_id, std::string_view password) {
        auto sealed = must(vault->encryption.vault_key().seal(password));
        auto [sealed_key, nonce_key] = env_proxy_pass_keys(env_id);
        must(vault->settings.set(sealed_key, base64_encode(sealed.ciphertext)));
        must(vault->settings.set(nonce_key, base64_encode(sealed.nonce)));
    }

    BrowserEnvs envs{vault->db, vault->settings, vault->encryption};
};

TEST_F(Environments, ReadStoredRowsAsTheyWereWritten) {
    add_row("'b', 'B', 'red', 'Direct', 'HTTP', '', 65536, '', 'Direct', 'not json', 1, 20, 20");
    add_row("'a', 'A', 'blue', 'custom', 'http', 'proxy.example', 65535, 'u', 'direct', '[]', 1, 10, 10");
    add_row("'c', 'C', 'green', 'direct', 'socks5', '', -1, '', 'block', '5', 0, 30, 30");
    store_password("a", "pass word");

    auto listed = must(envs.list());
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ((std::vector{listed[0].id, listed[1].id, listed[2].id}), (std::vector<std::string>{"c", "a", "b"}));
    const auto& c = listed[0];
    EXPECT_EQ(c.net_mode, NetMode::Direct);
    EXPECT_EQ(c.proxy_port, 0);
    EXPECT_EQ(c.fingerprint, Json(5));
    const auto& a = listed[1];
    EXPECT_EQ(a.proxy_kind, ProxyKind::Http);
    EXPECT_EQ(a.proxy_port, 65535);
    EXPECT_TRUE(a.has_proxy_pass);
    EXPECT_EQ(a.fingerprint, Json::array());
    const auto& b = listed[2];
    EXPECT_EQ(b.net_mode, NetMode::Rules);
    EXPECT_EQ(b.proxy_kind, ProxyKind::Socks5);
    EXPECT_EQ(b.on_fail, EnvOnFail::Block);
    EXPECT_EQ(b.fingerprint, Json::object());
    EXPECT_FALSE(b.has_proxy_pass);

    EXPECT_EQ(envs.load("default").error().text, "浏览环境 default 不存在");
}

TEST_F(Environments, GiveTheirListenersTheirExit) {
    add_row("'fixed', 'F', 'red', 'custom', 'socks5', '::1', 1080, 'a user', 'direct', '{}', 0, 1, 1");
    add_row("'own', 'O', 'red', 'direct', 'socks5', '', 0, '', 'block', '{}', 0, 1, 1");
    add_row("'ruled', 'R', 'red', 'rules', 'socks5', '', 0, '', 'block', '{}', 0, 1, 1");
    store_password("fixed", "p@ss:word");

    auto fixed = must(envs.routing_entry("fixed"));
    EXPECT_EQ(fixed.kind, EnvRoutingEntry::Kind::Fixed);
    EXPECT_EQ(fixed.on_fail, EnvOnFail::Direct);
    EXPECT_EQ(fixed.upstream->href(), "socks5://a%20user:p%40ss%3Aword@[::1]:1080");
    EXPECT_EQ(must(envs.routing_entry("own")).kind, EnvRoutingEntry::Kind::Direct);
    EXPECT_EQ(must(envs.routing_entry("ruled")).kind, EnvRoutingEntry::Kind::Rules);

    must(vault->settings.set(env_proxy_pass_keys("fixed").second, "%%%"));
    EXPECT_TRUE(envs.routing_entry("fixed").error().text.starts_with("代理密码已损坏："));
}

}  // namespace
}  // namespace tavik::test
