#include "net/registrable_site.h"
#include "support/results.h"

namespace tavik::test {
namespace {

TEST(RegistrableSite, GroupsAddressesByTheRegisteredName) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"https://login.shop-a.co.uk/", "shop-a.co.uk"},
        {"https://a.b.shop-b.com:8443/x/y?z", "shop-b.com"},
        {"https://LOGIN.Shop-B.COM/", "shop-b.com"},
        {"https://a.b.co.uk./", "b.co.uk."},
        {"https://co.uk./", std::nullopt},
        {"https://192.168.1.10/", "192.168.1.10"},
        {"http://[::1]:8080/", "[::1]"},
        {"http://localhost/", "localhost"},
        {"http://intranet/", "intranet"},
        {"https://co.uk/", std::nullopt},
        {"https://someone.github.io/", "someone.github.io"},
        {"https://a.b.unlistedlabel/", "b.unlistedlabel"},
        {"https://www.例子.中国/", "xn--fsqu00a.xn--fiqs8s"},
        {"about:blank", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, site] : cases) EXPECT_EQ(net::registrable_site(address), site) << address;
}

}  // namespace
}  // namespace tavik::test
