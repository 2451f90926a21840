/*
 * Checks that proxy settings are tidied when saved, survive both a refused change and a restart,
 * and are reported beside the proxy found in the environment.
 */
#include "support/driver.h"

namespace tavik::test {
namespace {

Json choice(std::string mode, std::string manual_url, std::string bypass = "") {
    return {{"mode", mode}, {"manualUrl", manual_url}, {"bypass", bypass}};
}

TEST(ProxySettings, OutliveARestartAndARefusedChange) {
    const TempHome home;
    {
        const Driver driver(home);
        EXPECT_EQ(driver.call("get_proxy_settings"),
                  json(R"({"mode": "off", "manual_url": "", "bypass": "", "system_detected": null})"));
        driver.call("set_proxy_settings", choice("manual", " 127.0.0.1:7890 ", "\na.test\nb.test\n"));
        EXPECT_THAT(driver.failure("set_proxy_settings", choice("manual", " ")),
                    testing::EndsWith("代理模式为「手动」但未填写代理地址"));
        EXPECT_THAT(driver.failure("set_proxy_settings", choice("manual", "a b")),
                    testing::EndsWith("代理地址无效: a b (invalid domain character)"));
    }
    // The unusable HTTPS_PROXY is passed over for http_proxy, which is reported without its user,
    // password and path.
    const Driver driver(home, {}, {{"HTTPS_PROXY", "not a url"}, {"http_proxy", " me:secret@proxy.test:3128/x "}});
    EXPECT_EQ(driver.call("get_proxy_settings"), json(R"({"mode": "manual", "manual_url": "127.0.0.1:7890",
        "bypass": "a.test\nb.test", "system_detected": "http://proxy.test:3128"})"));

    // Modes are matched by exact case: "Manual" is stored as off, so the empty address isn't
    // refused.
    driver.call("set_proxy_settings", choice("Manual", ""));
    EXPECT_EQ(driver.call("get_proxy_settings")["mode"], "off");
}

}  // namespace
}  // namespace tavik::test
