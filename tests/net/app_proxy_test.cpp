#include "net/app_proxy.h"

#include "support/results.h"

namespace tavik::test {
namespace {

using namespace net;
using namespace testing;
using Kind = ChildProxyDecision::Kind;

TEST(AppProxy, BypassesLoopbackAndListedDomains) {
    AppProxy proxy;
    proxy.install(must(parse_proxy_url("proxy.test:7890")), " Corp.Example \r\n\n.dotted.test");
    const auto is_direct = [&](std::string_view host) { return !proxy.proxy_for(host); };
    for (const auto* host : {"localhost", "127.0.0.9", "[::1]", "gitee.com", "corp.example", "A.CORP.example"}) {
        EXPECT_TRUE(is_direct(host)) << host;
    }
    for (const auto* host : {"github.com", "notcorp.example", "corp.example.org", "a.dotted.test"}) {
        EXPECT_FALSE(is_direct(host)) << host;
    }
}

TEST(AppProxy, TellsChildProcessesItsDecision) {
    AppProxy proxy;
    EXPECT_TRUE(proxy.child_decision("https://github.com/a/b").environment().empty());
    EXPECT_EQ(proxy.child_decision(" GITEE.com ").kind, Kind::Direct);

    proxy.install(must(parse_proxy_url("proxy.test:80")), "");
    const auto six_times = [](const char* value) { return AllOf(SizeIs(6), Each(Pair(_, Eq(value)))); };
    EXPECT_THAT(proxy.child_decision("github.com").environment(), six_times("http://proxy.test:80/"));
    EXPECT_THAT(proxy.child_decision("https://gitee.com/a/b").environment(), six_times(""));
}

TEST(AppProxy, KeepsThePasswordOfABadAddressOutOfItsError) {
    EXPECT_EQ(parse_proxy_url("me:hunter2@host:port").error().text,
              "代理地址无效: ●●●●●●●●@host:port (invalid port number)");
}

}  // namespace
}  // namespace tavik::test
