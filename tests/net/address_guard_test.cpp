#include "net/address_guard.h"

#include "support/results.h"

namespace tavik::test {
namespace {

using namespace net;

std::string verdict(std::string_view url, const Resolver& resolver = resolve_host) {
    const auto target = ssrf_guard_check(url, {}, resolver);
    return target ? "passes" : target.error().text;
}

std::string refusal(std::string_view target) {
    return fmt::format("SSRF 守卫拒绝：目标 {} 解析到内网/环回/云元数据地址，禁止访问", target);
}

Resolver answering(std::vector<std::string> texts) {
    return [texts](const std::string&, std::stop_token, const Deadline&) {
        std::vector<IpAddress> addresses;
        for (const auto& text : texts) addresses.push_back(IpAddress::parse(text).value());
        return addresses;
    };
}

TEST(AddressGuard, SeesThroughEveryDisguiseOfLoopback) {
    for (const auto* url : {"http://127.0.0.1", "http://2130706433:8080", "http://127.1", "http://0x7f.1",
                            "http://0177.0.0.1", "http://127.0.0.1.", "http://%31%32%37.0.0.1", "http://①②⑦。0。0。1",
                            "http://example.com@127.0.0.1", "http://127.0.0.1\\@example.com", "http://a@b@127.0.0.1",
                            "http://127.0.0.1#@example.com", "http:\\\\127.0.0.1", "HTTP:127.0.\t0.1"}) {
        EXPECT_EQ(verdict(url), refusal("127.0.0.1")) << url;
    }
    EXPECT_EQ(verdict("http://[0:0:0:0:0:0:0:1]"), refusal("::1"));
    EXPECT_EQ(verdict("http://[::ffff:7f00:1]"), refusal("::ffff:127.0.0.1"));
    EXPECT_EQ(verdict("http://LocalHost"), refusal("localhost"));
}

TEST(AddressGuard, RefusesInternalNetworksUpToTheirEdges) {
    for (const auto* host :
         {"0.0.0.0", "10.255.0.1", "100.64.0.0", "100.100.100.200", "100.127.255.255", "169.254.169.254", "172.16.0.0",
          "172.31.255.255", "192.168.1.1", "192.0.2.1", "198.51.100.1", "203.0.113.1", "255.255.255.255"}) {
        EXPECT_EQ(verdict(fmt::format("http://{}", host)), refusal(host));
    }
    for (const auto* host : {"::", "fc00::1", "fd00:ec2::254", "fe80::1", "febf::1", "ff02::1", "::ffff:10.0.0.1"}) {
        EXPECT_EQ(verdict(fmt::format("http://[{}]", host)), refusal(host));
    }
    for (const auto* host : {"0.1.2.3", "8.8.8.8", "100.63.255.255", "100.128.0.0", "172.15.255.255", "172.32.0.0",
                             "224.0.0.1", "[::ffff:8.8.8.8]", "[2606:4700::1]", "[a00::1]"}) {
        EXPECT_EQ(verdict(fmt::format("https://{}", host)), "passes") << host;
    }
}

TEST(AddressGuard, JudgesANameByAllOfItsAddresses) {
    const auto target = must(ssrf_guard_check("HTTPS://API.test/x", {}, answering({"8.8.8.8", "2606:4700::1"})));
    EXPECT_EQ(target.host, "api.test");
    EXPECT_EQ(target.addresses.size(), 2U);
    EXPECT_EQ(verdict("http://api.test", answering({"8.8.8.8", "10.0.0.1"})), refusal("api.test"));
    EXPECT_EQ(verdict("http://api.test", answering({})), "DNS 无解析结果: api.test");
    EXPECT_EQ(verdict("http://api.test", [](auto, auto, auto&) { return io_error("no such name"); }),
              "DNS 解析失败（api.test）: no such name");
}

TEST(AddressGuard, AdmitsOnlyWebUrls) {
    EXPECT_EQ(verdict("file:///etc/passwd"), "仅支持 http/https 协议，收到 scheme=file");
    EXPECT_EQ(verdict("example.com"), "URL 解析失败: relative URL without a base");
}

}  // namespace
}  // namespace tavik::test
