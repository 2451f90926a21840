#include "platform/linux/gsettings_proxy.h"

#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

/// GLib picks its settings backend once for a process, so each case runs in one of its own.
void expect_proxy(std::string_view settings, std::string_view expected) {
    const auto report = [&] {
        const TempHome home;
        home.write("glib-2.0/settings/keyfile", settings);
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        fmt::print(stderr, "<{}>", platform::GSettingsProxy().configured_proxy().value_or("none"));
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((report(), _exit(0)), testing::ExitedWithCode(0), testing::HasSubstr(fmt::format("<{}>", expected)));
}

TEST(GSettingsProxy, ReadsTheManualProxyOnly) {
    const std::string manual = "[system/proxy]\nmode='manual'\n";
    const std::string http = "[system/proxy/http]\nhost='plain.test'\nport=3128\n";
    expect_proxy(http, "none");
    expect_proxy(manual, "none");
    expect_proxy(manual + http + "[system/proxy/https]\nhost='::1'\nport=8\n", "http://[::1]:8");
    expect_proxy(manual + http + "use-authentication=true\nauthentication-user='me'\nauthentication-password='p@'\n",
                 "http://me:p%40@plain.test:3128");
    expect_proxy(manual + "[system/proxy/socks]\nhost='socks.test'\nport=9\n", "socks5h://socks.test:9");
}

}  // namespace
}  // namespace tavik::test
