#include "net/url.h"

#include "base/process.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using net::Url;

constexpr auto node_reference = R"(
    const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    console.log(JSON.stringify(cases.map(([input, base]) => {
        try {
            const url = new URL(input, base || undefined);
            return [url.href, url.username, url.password, url.host, url.pathname];
        } catch { return null; }
    })));)";

Json parts_of(const std::string& input, const std::string& base) {
    const auto url = base.empty() ? Url::parse(input) : must(Url::parse(base)).join(input);
    if (!url) return nullptr;
    return Json::array({url->href(), url->username(), url->password(), url->host_and_port(), url->path()});
}

using Texts = std::vector<std::string>;

void expect_same_as_node(const Texts& inputs, const Texts& bases = {""}) {
    auto cases = Json::array();
    for (const auto& base : bases) {
        for (const auto& input : inputs) cases.push_back(Json::array({input, base}));
    }
    const auto expected = json(must(run_process({"node", {"-e", node_reference}}, {.input = dump_json(cases)})).out);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(parts_of(cases[i][0], cases[i][1]), expected[i]) << dump_json(cases[i]);
    }
}

Texts combinations(const std::vector<Texts>& choices) {
    Texts texts{""};
    for (const auto& choice : choices) {
        for (const auto& start : std::exchange(texts, {})) {
            for (const auto& end : choice) texts.push_back(start + end);
        }
    }
    return texts;
}

TEST(Url, ReadsHostsAsNodeDoes) {
    // clang-format off
    const Texts hosts{
        "", ".", "EXAMPLE.com", "example.com.", "a..b", "ex%41mple.com", "a%2fb", "a%00b", "a b", "a_b", "a%", "a|b",
        "127.1", "2130706433", "0x7F.1", "0177.0.0.1", "0x", "1.2.3.4.", "1.2.3.4..", "1.2.3.4.5", "1.2.3.256", "256.1",
        "4294967295", "4294967296", "99999999999999999999999", "09", "a.1", "1.a", "a.0x1", "1..2", "%31%32%37.1",
        "①②⑦.０。0．1", "bücher.de", "faß.de", "例子.中国", "xn--bcher-kva.de", "xn--a.de", "a\u00adb", "\u00ad", "a\u200db",
        "%ff", "a／b", "[::1]", "[0:0:0:0:0:0:0:1]", "[::FFFF:127.0.0.1]", "[1:0:0:2:0:0:0:3]", "[1:0:0:2:3:0:0:4]",
        "[1:2:3:4:5:6:7::]", "[::]", "[1::2::3]", "[::1", "[::1]x", "[1.2.3.4]", "[::1%25eth0]", "[::01.2.3.4]", "[12345::]",
        "a\\@b", "a@b@c", "a:b:c@d", ":@a", "@", "é ^@a", "a#@b", "a?@b", "a\tb\n.c", "localhost"};
    // clang-format on
    expect_same_as_node(combinations({{"http://", "HTTPS://", "socks5://", "file://"},
                                      hosts,
                                      {"", "/x", ":", ":80/", ":0443", ":65536", ":+1", ":1a"}}));
}

TEST(Url, ReadsPathsAndReferencesAsNodeDoes) {
    expect_same_as_node(
        combinations({{"", "http:", "https:", "file:", "app:"},
                      {"", "/", "//", "///", "\\", "/\\"},
                      {"", "h", "h/a/../b/./c", "h/%2E%2e/x/.", "../../x", "h//a\\b", "h/é`{\"<%zz", "C|/../x", "./"},
                      {"", "?a='b c'é", "#x y`#", "?#"}}),
        {"", "http://u:p@base:81/one/two?q#f", "file:///one/two", "app://base/one/two"});
    expect_same_as_node({" \x01http://a/ b \n", "mailto:a b@c?d#e", "1a://b", "a+b-c.d:e", ":", "app:/.//p", "#f", "x"},
                        {"", "mailto:someone"});
}

TEST(Url, ACommandTakesAnyAbsoluteOne) {
    EXPECT_TRUE(net::validate_url_arg("about:blank"));
    EXPECT_THAT(failure_of(net::validate_url_arg("example.com")), testing::StartsWith("参数无效: URL 无效: "));
}

TEST(Url, CanKeepTheDotSegmentsOfAnObjectKey) {
    EXPECT_EQ(must(Url::parse_keeping_dot_segments("https://s3.test/a/./../b c")).path(), "/a/./../b%20c");
}

}  // namespace
}  // namespace tavik::test
