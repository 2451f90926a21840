#include "net/download.h"

#include "base/text.h"

#include "support/http_server.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

const Reply whole{200, "0123456789", {{"ETag", "\"a\""}}};

Reply rest(std::string bytes, std::string range, std::string etag = "\"a\"") {
    return {206, std::move(bytes), {{"Content-Range", std::move(range)}, {"ETag", std::move(etag)}}};
}

/// Stands for a call's secrets.
struct MaskingQuoter final : Quoter {
    std::vector<std::string> secrets;

    std::string mask(std::string_view text) const override { return redact_secrets(to_utf8_lossy(text), secrets); }
};

class Downloads : public testing::Test {
protected:
    Result<uint64_t> download(std::vector<Reply> replies, std::stop_token stop = {},
                              std::vector<std::string> secrets = {}, net::DownloadTuning tuning = {}) {
        server.script("GET", "/file", std::move(replies));
        const auto request = [&] { return net::HttpRequest{.url = server.url("/file")}; };
        MaskingQuoter quoter;
        quoter.secrets = std::move(secrets);
        return downloader.download_resumable({"文件", request, home / "file", stop, quoter, std::move(tuning)});
    }

    bool side_files_exist() const { return path_exists(home / "file.part") || path_exists(home / "file.part.meta"); }

    TempHome home;
    HttpServer server;
    net::AppProxy proxy;
    net::HttpClient http{proxy};
    std::vector<int64_t> waits;
    net::Downloader downloader{http, [this](Duration time, std::stop_token stop) {
                                   if (time > 0ms) waits.push_back(time.count());
                                   return !stop.stop_requested();
                               }};
};

TEST_F(Downloads, ContinueWhereTheyBrokeOff) {
    home.write("file", "older");
    EXPECT_EQ(download({whole.cut_after(4), rest("45", "bytes 4-5/10"), rest("6789", "bytes 6-9/*")}), 10u);
    EXPECT_EQ(home.read("file"), whole.body);
    EXPECT_EQ(server.last_request().header("range"), "bytes=6-");
    EXPECT_EQ(server.last_request().header("if-range"), "\"a\"");
    EXPECT_FALSE(side_files_exist());
}

TEST_F(Downloads, ContinueALargeObjectWhereItBrokeOff) {
    std::string body(20 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    const size_t cut = 9 << 20;
    const Reply large{200, body, {{"ETag", "\"a\""}}};
    EXPECT_EQ(download({large.cut_after(cut),
                        rest(body.substr(cut), fmt::format("bytes {}-{}/{}", cut, body.size() - 1, body.size()))}),
              body.size());
    EXPECT_TRUE(home.read("file") == body);
}

TEST_F(Downloads, ContinueInALaterCall) {
    EXPECT_THAT(
        failure_of(download({whole.cut_after(4), Reply::hang_up()})),
        StartsWith(
            "能力执行失败: 文件 下载未完成（本次已重试 5 次，已下 0.0 MB，下次调用将自动续传）: 文件 请求失败: "));
    EXPECT_THAT(waits, ElementsAre(300, 600, 900, 1200));
    EXPECT_EQ(home.read("file.part.meta"), R"({"etag":"\"a\"","total":10,"source":"文件"})");
    EXPECT_FALSE(path_exists(home / "file"));

    EXPECT_EQ(download({rest("456789", "bytes 4-9/10")}), 10u);
    EXPECT_EQ(home.read("file"), whole.body);
}

TEST_F(Downloads, NeverJoinPiecesOfDifferentObjects) {
    const Reply changed{200, "new"};
    for (const auto& second : {rest("x", "bytes 3-9/10"), rest("x", "bytes 4-9/11"), rest("x", "bytes 4-9/10", "\"b\""),
                               rest("x", "nonsense"), changed}) {
        EXPECT_EQ(download({whole.cut_after(4), second, changed}), 3u);
        EXPECT_EQ(home.read("file"), "new");
    }
    home.write("file.part", "of unknown origin");
    EXPECT_EQ(download({{200, ""}}), 0u);
    EXPECT_EQ(server.last_request().header("range"), std::nullopt);
    EXPECT_EQ(home.read("file"), "");
}

TEST_F(Downloads, LeftToTheSystemTakeOnlyTheirEmptyPlaceAndNeverReplaceAFile) {
    const net::DownloadTuning lazy{.durable = false};
    home.write("file", "");
    EXPECT_EQ(download({whole}, {}, {}, lazy), 10u);
    EXPECT_EQ(home.read("file"), whole.body);
    EXPECT_FALSE(side_files_exist());

    // Something else there stays, and so do the bytes that came, for a later call.
    home.write("file", "precious");
    EXPECT_THAT(failure_of(download({whole}, {}, {}, lazy)), testing::HasSubstr("已有别的文件，下载没有覆盖它"));
    EXPECT_EQ(home.read("file"), "precious");
    EXPECT_EQ(home.read("file.part"), whole.body);
}

TEST_F(Downloads, RetryABusyServerButNotARefusal) {
    EXPECT_EQ(failure_of(download({{429}, {503, "busy"}})), "能力执行失败: 文件 返回 503 Service Unavailable: busy");
    EXPECT_THAT(waits, ElementsAre(2000, 4000, 6000, 8000));
    EXPECT_EQ(failure_of(download({whole.cut_after(4), {404, "gone"}, whole})),
              "能力执行失败: 文件 返回 404 Not Found: gone");
    EXPECT_FALSE(side_files_exist());
}

TEST_F(Downloads, FetchTheWholeFileAgainAfterARefusedRangeEvenAtTheirLastAttempt) {
    EXPECT_EQ(download({whole.cut_after(4), {503}, {503}, {503}, {416}, whole}), 10u);
    EXPECT_EQ(home.read("file"), whole.body);
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.last_request().header("range"), std::nullopt);
    EXPECT_THAT(waits, ElementsAre(300, 4000, 6000, 8000));
}

TEST_F(Downloads, KeepAskingASourceThatBringsNewBytesWhenTheCallerForgivesThem) {
    const net::DownloadTuning patient_caller{.retries = {.limit = 2, .forgive_progress = true, .wait = 1s}};
    EXPECT_EQ(download({whole.cut_after(2), rest("23456789", "bytes 2-9/10").cut_after(2),
                        rest("456789", "bytes 4-9/10").cut_after(2), rest("6789", "bytes 6-9/10").cut_after(2),
                        rest("89", "bytes 8-9/10")},
                       {}, {}, patient_caller),
              10u);
    EXPECT_EQ(home.read("file"), whole.body);
    EXPECT_THAT(waits, ElementsAre(1000, 1000, 1000, 1000));

    // Bytes that come again bring nothing new; a body that ends before its announced end says so.
    waits.clear();
    EXPECT_EQ(
        failure_of(download({whole.cut_after(4), whole.cut_after(4)}, {}, {}, patient_caller)),
        "能力执行失败: 文件 下载未完成（本次已重试 3 次，已下 0.0 MB，下次调用将自动续传）: 文件 下载提前结束（4 / "
        "10 字节）");
    EXPECT_THAT(waits, ElementsAre(1000, 1000));
}

TEST_F(Downloads, MaskSecretsInARefusalBeforeCuttingIt) {
    const std::string secret = "s3cret-token-1234";
    const auto failure = failure_of(download({{401, std::string(290, 'x') + secret}}, {}, {secret}));
    EXPECT_EQ(failure, fmt::format("能力执行失败: 文件 返回 401 Unauthorized: {}●●●●●●●●", std::string(290, 'x')));
}

TEST_F(Downloads, StopAtTheSizeLimit) {
    fs::resize_file(home.write("file.part", ""), 2'147'483'647);
    home.write("file.part.meta", R"({"etag":"\"a\"","total":null})");
    EXPECT_EQ(failure_of(download({rest("ab", "bytes 2147483647-2147483648/*")})),
              "能力执行失败: 下载超过上限 2147483648 字节，已中止");
    EXPECT_FALSE(side_files_exist());
}

TEST_F(Downloads, DoNotWriteThroughALinkInThePartsPlace) {
    fs::create_symlink(home.write("precious", "0123"), home / "file.part");
    home.write("file.part.meta", R"({"etag":"\"a\"","total":10})");
    EXPECT_EQ(download({whole}), 10u);
    EXPECT_EQ(home.read("precious"), "0123");
}

TEST_F(Downloads, HaveTheirPlaceToThemselvesAndKeepThePartWhenStopped) {
    home.write("file.part", "0123");
    home.write("file.part.meta", R"({"etag":"\"a\"","total":10})");
    std::jthread first([&](std::stop_token stop) { EXPECT_EQ(download({Reply::silence()}, stop), cancelled()); });
    server.wait_for_requests(1);
    EXPECT_THAT(failure_of(download({whole})), StartsWith("能力执行失败: 另一个下载正在写入"));
    first = {};
    EXPECT_EQ(home.read("file.part"), "0123");
}

TEST_F(Downloads, NeedAnAbsolutePathToAFile) {
    EXPECT_EQ(failure_of(net::check_dest_file_path("a/b")), "参数无效: dest_path 必须是绝对路径，收到: a/b");
    EXPECT_EQ(failure_of(net::check_dest_file_path("/a/b/")), "参数无效: dest_path 必须指向文件而非目录");
    must(net::check_dest_file_path((home / "a/b/c").native()));
    EXPECT_TRUE(is_folder(home / "a/b"));
}

}  // namespace
}  // namespace tavik::test
