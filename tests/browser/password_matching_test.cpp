// Which stored logins belong to a page, taken the quick way: the answers must be those of opening every login and
// comparing the site of each of its addresses, row for row and in the same order.
#include "browser/passwords/matching.h"
#include "net/registrable_site.h"
#include "passwords_fixture.h"

namespace tavik::test {
namespace {

TEST(SiteSieve, KeepsEveryAddressOfTheSiteHoweverItIsWritten) {
    struct Case {
        const char* address;
        const char* page;
    };
    // Each address is of the page's site, written as a person or another program might.
    const std::vector<Case> cases{
        {"HTTPS://LOGIN.SHOP.TEST/", "https://shop.test/"},
        {"https://shop.test./", "https://www.shop.test./"},
        {"https://bücher.test/", "https://xn--bcher-kva.test/"},
        {"https://xn--bcher-kva.test/", "https://bücher.test/"},
        {"https://XN--BCHER-KVA.test/", "https://bücher.test/"},
        {"https://shop．test/", "https://shop.test/"},
        {"https://shop%2Etest/", "https://shop.test/"},
        {"https://sh\top.te\nst/", "https://shop.test/"},
        {"custom://a\x01"
         "b/",
         "custom://a%01b/"},
        {"https://shop.test:8443/login", "https://shop.test/"},
        {"https://ann:pw@www.shop.test/", "https://shop.test/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://[0:0::1]:80/", "http://[::1]/"},
        {"http://LOCALHOST/", "http://localhost:3000/"},
        {R"(https:\\www.shop.test\login)", "https://shop.test/"},
    };
    for (const auto& c : cases) {
        const auto site = net::registrable_site(c.page);
        ASSERT_TRUE(site) << c.page;
        ASSERT_EQ(net::registrable_site(c.address), site) << c.address;
        const browser::SiteSieve sieve(*site);
        EXPECT_TRUE(sieve.may_hold(c.address)) << c.address;
        const auto value = dump_json(Json{{"password", "p"}, {"urls", Json::array({c.address})}});
        EXPECT_TRUE(sieve.may_hold(value)) << value;
    }
    // JSON may spell any letter as an escape.
    EXPECT_TRUE(browser::SiteSieve("shop.test").may_hold(R"({"url": "https://shop\u002etest/"})"));

    // What it is for: the values of other sites go without being read.
    const browser::SiteSieve sieve("shop.test");
    for (const auto* other : {"https://shop.example/", "https://shoptest.com/", R"({"url": "https://a.test/"})"})
        EXPECT_FALSE(sieve.may_hold(other)) << other;
}

TEST(SiteSieve, LooksAtEveryByteWhereverItStands) {
    const browser::SiteSieve sieve("shop.test");
    const std::string plain = R"({"url": "https://site.example/login", "password": "p"})";
    ASSERT_FALSE(sieve.may_hold(plain));
    // Each of these could make the site of an address that isn't written as it: an escape, or a byte that the address
    // parser drops or maps. Their neighbours can't.
    for (const char odd : {'\0', '\x1f', '\x7f', '\x80', '\xff', '%', '\\'}) {
        for (size_t at = 0; at < plain.size(); ++at) {
            auto text = plain;
            text[at] = odd;
            EXPECT_TRUE(sieve.may_hold(text)) << static_cast<int>(odd) << " at " << at;
        }
    }
    // The site in capitals, or with one, wherever it stands; capitals alone are nothing.
    for (const auto& [site, spelled] : std::vector<std::pair<std::string, std::string>>{{"shop.test", "SHOP.TEST"},
                                                                                        {"shop.test", "shop.tesT"},
                                                                                        {"zap.test", "Zap.test"},
                                                                                        {"zap.test", "zAp.test"}}) {
        for (size_t at = 0; at + spelled.size() <= plain.size(); ++at) {
            auto text = plain;
            text.replace(at, spelled.size(), spelled);
            EXPECT_TRUE(browser::SiteSieve(site).may_hold(text)) << text;
        }
    }
    EXPECT_FALSE(sieve.may_hold(R"({"url": "HTTPS://SITE.EXAMPLE/LOGIN", "password": "P"})"));
    for (const char neighbour : {' ', '~', '$', '&', '@', '[', '`', '{'}) {
        for (size_t at = 0; at < plain.size(); ++at) {
            auto text = plain;
            text[at] = neighbour;
            EXPECT_FALSE(sieve.may_hold(text)) << neighbour << " at " << at;
        }
    }
}

TEST_F(PasswordsTest, FindsTheSameLoginsInTheSameOrderAsOpeningEachOne) {
    // More logins than one thread opens, of every sort, many of them changed in the same second. Made in one
    // transaction, as an import makes them: with the key taken before it, never inside.
    const auto key = vault->encryption.vault_key();
    const auto add = [&](std::string name, CredentialKind kind, std::string_view value) {
        must(vault->credentials.create(key, {.name = std::move(name), .kind = kind, .value = Secret(value)}));
    };
    must(vault->db.transaction([&]() -> Status {
        for (int i = 0; i < 1200; ++i) {
            const auto name = fmt::format("login_{:04}", i);
            std::string value;
            switch (i % 9) {
                case 0:
                    value = R"({"password": "p", "url": "https://login.shop.test/"})";
                    break;
                case 1:
                    value = R"({"password": "p", "url": "https://a.test/", "urls": ["x", "HTTPS://SHOP.TEST"]})";
                    break;
                case 2:
                    value = R"({"password": "p%\"", "url": "https://shop\u002etest/", "totp_secret": " "})";
                    break;
                case 3:
                    value = R"({"password": 5, "url": "https://shop.test/"})";
                    break;
                case 4:
                    value = R"({"password": "p", "url": "https://shop.test.example/"})";
                    break;
                case 5:
                    add(name, CredentialKind::GithubToken, "ghp_shop.test");
                    continue;
                default:
                    value = fmt::format(R"({{"password": "p", "url": "https://site{}.example/"}})", i);
            }
            add(name, CredentialKind::GenericPassword, value);
        }
        return {};
    }));
    vault->credentials.kinds_changed.emit();
    must(vault->db.execute("UPDATE vault_credentials SET updated_at = (rowid * 7919) % 5"));
    must(vault->db.execute("UPDATE vault_credentials SET deleted_at = 1 WHERE rowid % 50 = 0"));

    // The plain way: every generic password opened and each address's site compared.
    const auto page = std::string("https://www.shop.test/cart");
    const auto site = net::registrable_site(page);
    std::vector<std::string> expected;
    std::vector<std::string> others;
    for (const auto& row : must(vault->rows.all())) {
        if (row.kind != CredentialKind::GenericPassword) continue;
        const auto opened = key.decrypt_credential_value(row.value);
        if (!opened) continue;
        const auto value = vault::parse_generic_password_value(*opened);
        if (!value) continue;
        bool of_site = value->url && net::registrable_site(*value->url) == site;
        for (const auto& url : value->urls) of_site = of_site || net::registrable_site(url) == site;
        (of_site ? expected : others).push_back(row.name);
    }
    ASSERT_GT(expected.size(), 300u);

    std::vector<std::string> names;
    for (const auto& login : must(browser::credentials_for_page(vault->rows, vault->encryption, page))) {
        names.push_back(login.name);
        EXPECT_EQ(login.has_totp, std::stoi(login.name.substr(6)) % 9 == 2) << login.name;
    }
    EXPECT_EQ(names, expected);

    // The search keeps the same order within this site's logins and within the others.
    names.clear();
    for (const auto& hit : commands.call("browser_search_credentials", {{"originUrl", page}, {"query", ""}}))
        names.push_back(hit["name"]);
    expected.insert(expected.end(), others.begin(), others.end());
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tavik::test
