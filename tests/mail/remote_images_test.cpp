/*
 * Checks how pictures at web addresses are fetched and written into the HTML as data URLs. The
 * test's server acts as the proxy, so requests for a public address end up there and its routes
 * decide what each picture answers. What can't be fetched keeps its address in the HTML and
 * appears in refused with a reason. Limits on redirects and on the number of addresses are checked
 * as well.
 */
#include "mail/remote_images.h"

#include "base/encoding.h"
#include "support/http_server.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace mail;

/// The pictures' hosts are public addresses, which the guard lets through; the application's proxy, a server of the
/// test's own, answers for them.
class RemotePictures : public testing::Test {
protected:
    RemotePictures() { proxy.install(must(net::parse_proxy_url(server.url())), ""); }

    // Drops the list of refusals; tests that need it call images.embed themselves.
    std::string embed(std::string html) { return images.embed(std::move(html), {}).html; }

    static std::string data(std::string_view type, std::string_view bytes) {
        return fmt::format("data:{};base64,{}", type, base64_encode(bytes));
    }

    HttpServer server;
    net::AppProxy proxy;
    const net::HttpClient http{proxy};
    const RemoteImages images{http};
};

TEST_F(RemotePictures, FetchesEachAddressOnceAndReplacesEveryPlaceItStands) {
    // The parameter after the semicolon must not reach the data URL, which is expected to start
    // with plain data:image/png.
    server.on("GET", "/a.png", Reply{.body = "A", .headers = {{"Content-Type", "image/png; charset=binary"}}});
    server.on("GET", "/q", Reply{.body = "Q", .headers = {{"Content-Type", "image/gif"}}});
    // The same address stands in double quotes, in single quotes and bare. a.png2 merely begins
    // like it and has no route, so it must come through whole.
    const auto html = embed(R"(<img src="http://93.184.216.34/a.png"><IMG alt=x SRC='http://93.184.216.34/a.png'>)"
                            R"(<img src=http://93.184.216.34/a.png><img src="http://93.184.216.34/a.png2">)"
                            R"(<img src="http://93.184.216.34/q?x=1&amp;y=2">)");
    EXPECT_EQ(html,
              fmt::format(R"(<img src="{0}"><IMG alt=x SRC='{0}'><img src={0}><img src="http://93.184.216.34/a.png2">)"
                          R"(<img src="{1}">)",
                          data("image/png", "A"), data("image/gif", "Q")));
    // In HTML the address is written with &amp;, which has to be decoded for the request, while
    // the replacement must still find the escaped spelling. /q stands last in the page, so its
    // request is the last one.
    EXPECT_EQ(server.last_request().query, "x=1&y=2");
    EXPECT_EQ(std::ranges::count(server.request_lines(), "GET http://93.184.216.34/a.png"), 1);
}

TEST_F(RemotePictures, LeavesWhatCantBeHadAsItWas) {
    // The type is compared with regard to case, so "Image/PNG" is refused like a page.
    server.on("GET", "/upper.png", Reply{.body = "U", .headers = {{"Content-Type", "Image/PNG"}}});
    server.on("GET", "/page", Reply{.body = "<html>", .headers = {{"Content-Type", "text/html"}}});
    server.on("GET", "/empty", Reply{.body = "", .headers = {{"Content-Type", "image/png"}}});
    server.on("GET", "/missing", Reply{.status = 404});
    // The first address is allowed but leads to the loopback address, so the guard has to check
    // the target of a redirect too.
    server.on("GET", "/inside", Reply::redirect("http://127.0.0.1/x.png"));
    server.script("GET", "/r*",
                  {Reply::redirect("/r2"), Reply::redirect("/r3"), Reply::redirect("/r4"),
                   Reply{.body = "R", .headers = {{"Content-Type", "image/png"}}}});
    const std::string html = R"(<img src="http://93.184.216.34/upper.png"><img src="http://93.184.216.34/page">)"
                             R"(<img src="http://93.184.216.34/empty"><img src="http://93.184.216.34/missing">)"
                             R"(<img src="http://93.184.216.34/inside"><img src="http://127.0.0.1/direct.png">)";
    const auto embedded = images.embed(html, {});
    EXPECT_EQ(embedded.html, html);
    // Each says why, so that the reader can tell the person.
    std::vector<std::pair<std::string, std::string>> reasons;
    // Keeps just the part after the last slash. The refusals are expected in the order in which
    // the pictures stand in the page.
    for (const auto& refused : embedded.refused)
        reasons.emplace_back(refused.url.substr(refused.url.rfind('/') + 1), refused.reason);
    EXPECT_THAT(reasons, testing::ElementsAre(
                             testing::Pair("upper.png", "对方返回的不是图片（Image/PNG）"),
                             testing::Pair("page", "对方返回的不是图片（text/html）"),
                             testing::Pair("empty", "对方返回的图片是空的"),
                             testing::Pair("missing", "图片服务器拒绝了请求（HTTP 404）"),
                             testing::Pair("inside", testing::StartsWith("地址不允许访问，已拦截（SSRF 守卫拒绝")),
                             testing::Pair("direct.png", testing::StartsWith("地址不允许访问，已拦截"))));
    // r1 leads to r2, r3 and r4, and the picture comes with the fourth answer, so nothing is
    // refused.
    EXPECT_THAT(images.embed(R"(<img src="http://93.184.216.34/r1"><img src="http://93.184.216.34/r1">)", {}).refused,
                testing::IsEmpty());
    // Three redirects are followed; the fourth request's answer counts.
    EXPECT_EQ(embed(R"(<img src="http://93.184.216.34/r1">)"),
              fmt::format(R"(<img src="{}">)", data("image/png", "R")));
}

TEST_F(RemotePictures, TakesTwentyAddressesAtMost) {
    server.on("GET", "/*", Reply{.body = "P", .headers = {{"Content-Type", "image/png"}}});
    std::string html;
    // Every address is different, because a repeated one is fetched once and wouldn't count
    // towards the limit.
    for (int i = 0; i < 25; ++i) html += fmt::format(R"(<img src="http://93.184.216.34/{}.png">)", i);
    const auto embedded = embed(html);
    EXPECT_EQ(server.requests().size(), 20u);
    // Counting starts at 0, so 19.png is the twentieth and last to be fetched, and 20.png is the
    // first to keep its address.
    EXPECT_NE(embedded.find(R"(<img src="http://93.184.216.34/20.png">)"), std::string::npos);
    EXPECT_EQ(embedded.find(R"(<img src="http://93.184.216.34/19.png">)"), std::string::npos);
}

}  // namespace
}  // namespace tavik::test
