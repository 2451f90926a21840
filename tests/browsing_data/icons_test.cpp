/*
 * Checks the pure functions behind site icons with literal inputs, so no fixture or database is
 * needed. Addresses become host keys, image bytes become data URLs, and a lookup walks from a
 * page's host up to its parents.
 */
#include <gmock/gmock.h>

#include "browsing_data/icons.h"
#include "data_fixture.h"

namespace tavik::test {
namespace {

using namespace browsing_data;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(IconHostKeys, AreTheBareLowerCaseHostOfWebAddressesAndHostNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"HTTPS://WWW.Example.COM./path?q=1", "example.com"},
        {"  www.Example.com  ", "example.com"},
        {"http://user:pw@sub.example.com:8080/", "sub.example.com"},
        {"example.com/path", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://www./", std::nullopt},
        {"www.", std::nullopt},
        {"two words", std::nullopt},
        {"", std::nullopt},
        {"https://bücher.example/", "xn--bcher-kva.example"},
    };
    // The address is streamed so that a failure names its row of the table.
    for (const auto& [address, key] : cases) EXPECT_EQ(url_icon_host(address), key) << address;
}

TEST(IconImages, AreKnownByTheirFirstBytesAndUsedUpTo64KiB) {
    EXPECT_EQ(sniff_image_mime(png("")), "image/png");
    // The explicit length keeps the zero bytes; without it the string would end at the first one
    // and be empty.
    EXPECT_EQ(sniff_image_mime(std::string("\0\0\1\0", 4)), "image/x-icon");
    EXPECT_EQ(sniff_image_mime("\xff\xd8\xff\xe0"), "image/jpeg");
    EXPECT_EQ(sniff_image_mime("GIF89a"), "image/gif");
    using namespace std::string_view_literals;
    EXPECT_EQ(sniff_image_mime("RIFF\x10\0\0\0WEBPVP8 "sv), "image/webp");
    EXPECT_EQ(sniff_image_mime("RIFF\x10\0\0\0WEB"sv), std::nullopt);  // shorter than 12 bytes
    EXPECT_EQ(sniff_image_mime("RIFF\x10\0\0\0WAVEfmt "sv), std::nullopt);
    EXPECT_EQ(sniff_image_mime("BM...."), "image/bmp");
    EXPECT_EQ(sniff_image_mime("<svg xmlns='http://www.w3.org/2000/svg'/>"), std::nullopt);

    // The bound is inclusive: 65,536 is taken and one more is refused.
    EXPECT_TRUE(favicon_data_url(png("", 65'536)));
    EXPECT_FALSE(favicon_data_url(png("", 65'537)));
    EXPECT_FALSE(favicon_data_url(""));
    // Four bytes suffice to know a GIF; "GIF" encodes to R0lG and the lone "8" to OA==.
    EXPECT_EQ(favicon_data_url("GIF8"), "data:image/gif;base64,R0lGOA==");
}

TEST(IconLookUp, FallsBackToParentDomainsOfTwoLabelsOrMore) {
    const std::map<std::string, std::string> icons{{"c.d", "cd"}, {"d", "single"}};
    // Tries a.b.c.d, then b.c.d, then c.d, which matches. The assertion stops the test before a
    // null result is dereferenced below.
    ASSERT_TRUE(icon_for_url(icons, "https://a.b.c.d/x"));
    EXPECT_EQ(*icon_for_url(icons, "https://a.b.c.d/x"), "cd");
    EXPECT_EQ(icon_for_url(std::map<std::string, std::string>{{"d", "single"}}, "https://a.b.c.d/"), nullptr);
    // The map has c.d, but a mailto address yields no host to look up.
    EXPECT_EQ(icon_for_url(icons, "mailto:x@c.d"), nullptr);
}

TEST(IconSiteKeys, NameTheRegistrableSiteOfASubdomainOnly) {
    EXPECT_EQ(favicon_host_key("mail.example.com"), "example.com");
    // co.uk is a public suffix, so the site keeps three labels here.
    EXPECT_EQ(favicon_host_key("a.b.example.co.uk"), "example.co.uk");
    EXPECT_EQ(favicon_host_key("example.com"), std::nullopt);
}

}  // namespace
}  // namespace tavik::test
