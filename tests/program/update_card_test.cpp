/*
 * Points both update sources at closed loopback ports, then reads the update card before and after
 * a check, so that neither "never checked" nor "check failed" can pass for "up to date".
 */
#include "program/on_the_pages.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

/// A base address on loopback where nothing listens any more.
std::string closed_address(std::string_view path) {
    // The temporary server lives until the end of this statement, so the URL is built while it
    // exists and its port is closed by the return.
    return HttpServer().url(path);
}

/// The program with release folders where nothing answers.
struct UpdateCard : OnThePages {
    UpdateCard()
        : OnThePages({}, {"--service", "update-r2=" + closed_address("/r2"), "--service",
                          "update-gitee=" + closed_address("/gitee")}) {}
};

TEST_F(UpdateCard, SaysWhenItLastCheckedAndWhatFailedInWordsAPersonReads) {
    const auto before = act(R"(await click('设置'); await pick('更新', 'tab'); see('还没有检查过更新。'))");
    EXPECT_THAT(before, testing::HasSubstr("从未检查"));
    EXPECT_THAT(before, testing::Not(testing::HasSubstr("已是最新版本")));
    shoot("update-card-before");

    const auto failed = act(R"(await click('检查更新'); see('上次检查没有成功。'))");
    EXPECT_THAT(failed, testing::HasSubstr("检查更新失败：Gitee：连不上服务器，请检查网络连接和代理设置后再试（"));
    // Eight digits or colons fit a time such as 09:30:00.
    EXPECT_THAT(failed, testing::ContainsRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}，没有成功"));
    EXPECT_THAT(failed, testing::Not(testing::HasSubstr("已是最新版本")));
    shoot("update-card-failed");
}

}  // namespace
}  // namespace tavik::test
