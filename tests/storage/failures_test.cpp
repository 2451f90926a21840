/*
 * Puts the storage tools and the storage browser before a scripted server that fails in chosen
 * ways: dropped connections, error statuses, errors inside a 200 reply, cut replies and endless
 * listings. Tests set the replies first, then run a tool or a command, and compare both its
 * message and the requests that the server received. The request list shows what the message
 * can't: that an upload was aborted, a source was not deleted, or nothing was sent at all.
 */
#include "storage/test_storage.h"

namespace tavik::test {
namespace {

using testing::IsEmpty;

struct FailingStore : TestStorage {
    // Connects before each test body, so tests that need other credentials use TestStorage
    // directly.
    FailingStore() { connect(server.url()); }
    std::string upload(std::string path) { return tool("r2_object_upload", {{"key", "k"}, {"file_path", path}}); }
};

TEST_F(FailingStore, OnlyTransientFailuresOfAnUploadAreRetried) {
    const auto file = home.write("file", "bytes");
    // The first upload uses up three replies, the dropped connection, 429 and 503, and then gives
    // up with the last one. The second meets 403 and stops at once, so the two pauses both come
    // from the first.
    server.script("PUT", "/*", {Reply::hang_up(), {.status = 429}, {.status = 503, .body = "busy"}, {.status = 403}});
    EXPECT_THAT(upload(file), HasSubstr("S3 上传返回 503 Service Unavailable: busy"));
    EXPECT_THAT(upload(file), HasSubstr("S3 上传返回 403 Forbidden"));
    EXPECT_THAT(pauses, ElementsAre(2s, 4s));
}

TEST_F(FailingStore, AFailedPartAbortsTheUploadAndAFailedCompletionIsAnError) {
    // One byte more than 64 MiB, a size that is uploaded in parts.
    const auto file = large_file((64 << 20) + 1);
    // The id contains "/", "+" and "=", which must be escaped in a query; the requests below show
    // it as a%2Fb%2B%3D.
    const Reply created{.body = "<UploadId>a/b+=</UploadId>"};
    // Each upload takes one reply to create itself; the third answers the completion of the second
    // upload.
    server.script("POST", "/*", {created, created, {.body = "<Error>late</Error>"}});
    server.script("PUT", "/*", {{.status = 500}, {.headers = {{"ETag", "\"e\""}}}});
    EXPECT_THAT(upload(file), HasSubstr("UploadPart 1 返回 500"));
    EXPECT_THAT(server.request_lines(),
                ElementsAre("POST /main/k?uploads=", "PUT /main/k?partNumber=1&uploadId=a%2Fb%2B%3D",
                            "DELETE /main/k?uploadId=a%2Fb%2B%3D"));
    // The completion answers 200 with an error in its body, so the status alone must not count as
    // success.
    EXPECT_THAT(upload(file), HasSubstr("CompleteMultipartUpload 返回 200 OK: <Error>"));
}

TEST_F(FailingStore, AFileThatIsEmptiedOrCutMidwayIsNotSentAndItsUploadIsAborted) {
    const auto file = large_file((64 << 20) + 1);
    for (const auto& [size, message] : {std::pair{0, "空文件无法分片上传"}, {5, "the file became shorter"}}) {
        server.on("POST", "/*", [&, size](const ReceivedRequest&) {
            // The server cuts the file while it answers the creation, which places the change
            // after the upload was chosen to go in parts and before a part is read.
            fs::resize_file(file, size);
            return Reply{.body = "<UploadId>u</UploadId>"};
        });
        EXPECT_THAT(upload(file), HasSubstr(message));
        EXPECT_EQ(server.request_lines().back(), "DELETE /main/k?uploadId=u");
        // Restores the full length, so that the next round is again uploaded in parts.
        fs::resize_file(file, (64 << 20) + 1);
    }
    // Counts over both rounds: no part may go out, not even the five bytes that were left.
    EXPECT_EQ(std::ranges::count_if(server.request_lines(), [](const auto& line) { return line.starts_with("PUT"); }),
              0);
}

TEST_F(FailingStore, ALinkDoesNotSmuggleOutAKey) {
    // The link's own name and place are harmless, so the refusal shows that the path is judged by
    // its target.
    fs::create_symlink(home.write(".ssh/deploy", "private"), home / "notes.txt");
    EXPECT_THAT(upload(home / "notes.txt"), HasSubstr("路径位于密钥/云凭据目录"));
    fs::create_symlink(home.write(".com.brontex.tavik/endpoint.json", "the bearer token"), home / "page.json");
    EXPECT_THAT(upload(home / "page.json"), HasSubstr("拒绝操作此路径"));
    EXPECT_THAT(upload("notes.txt"), HasSubstr("必须是绝对路径"));
    EXPECT_THAT(upload(home.path()), HasSubstr("不是文件"));
    const Json file = {{"key", "k"}, {"file_path", home / "notes.txt"}};
    // The batch tool takes its paths in another shape and must apply the same rule.
    EXPECT_FALSE(call("r2_object_upload_batch", {{"credential_name", "store"}, {"files", Json::array({file})}}));
    EXPECT_THAT(server.request_lines(), ElementsAre());
}

TEST_F(FailingStore, ARenameKeepsItsSourceUnlessTheCopyIsConfirmed) {
    const Reply copied{.body = "<CopyObjectResult></CopyObjectResult>"};
    // A rename is a copy followed by a deletion. The first four replies don't confirm the copy:
    // one is cut short, one is a 200 with an error inside, one is a refusal and one is a redirect.
    // The fifth confirms it, and then the deletion fails.
    const std::pair<Reply, const char*> cases[] = {
        {copied.cut_after(3), "HTTP 请求失败"},
        {{.body = "<Error></Error>"}, "S3 copy 返回 200 OK"},
        {Reply{.status = 403, .body = "denied"}.cut_after(1), "S3 copy 返回 403"},
        {Reply::redirect("/elsewhere", 303), "S3 copy 返回 303"},
        {copied, "删除原对象 'a' 失败"},
    };
    for (const auto& [reply, message] : cases) {
        server.on("PUT", "/*", reply);
        EXPECT_THAT(command("storage_rename", {{"srcKey", "a"}, {"destKey", "b"}}), HasSubstr(message));
    }
    // Only the confirmed copy may lead to a deletion, so five renames send one DELETE.
    EXPECT_EQ(std::ranges::count(server.request_lines(), "DELETE /main/a"), 1);
}

TEST_F(FailingStore, AFolderListingStopsAfterTenPages) {
    // Each page claims that more follows and gives the same token, so without a limit the listing
    // would never end.
    server.on("GET", "/*",
              Reply{.body = "<IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>"});
    EXPECT_EQ(json(command("storage_list"))["truncated"], true);
    EXPECT_EQ(server.requests().size(), 10);
}

TEST_F(FailingStore, ARefusedBucketListPointsToTheDefaultBucketAndHidesTheSecret) {
    server.on("GET", "/", Reply{.status = 403, .body = "bad the-secret-access-key"});
    EXPECT_THAT(tool("r2_bucket_list"), AllOf(HasSubstr("默认 bucket 是「main」"), Not(HasSubstr("the-secret"))));
    EXPECT_THAT(tool("cos_usage_stats"), HasSubstr("不是腾讯云 COS"));
}

TEST_F(FailingStore, APresignedLinkReachesTheAgentWholeAndNotTheAuditLog) {
    const auto link = json(command("storage_presign", {{"objectKey", "k"}, {"method", "PUT"}})).get<std::string>();
    // The tool and the browser must give the same link. A signed link depends on the time, so this
    // relies on the test clock standing still between the two calls.
    EXPECT_EQ(tool("r2_presign_put", {{"object_key", "k"}}), "✓ 预签名 PUT 链接（3600 秒内有效）：\n" + link);
    EXPECT_THAT(audit_rows().back().response_summary.value(), Not(HasSubstr("Signature")));
}

TEST_F(TestStorage, TheBrowserAndTheToolsRefuseACredentialWithoutAccessKeysBeforeSendingAnything) {
    // A key made of spaces counts as missing.
    connect(server.url(), "  ");
    const auto refusal = "参数无效: S3 凭据缺少 access_key_id 或 secret_access_key";
    EXPECT_EQ(command("storage_list"), refusal);
    EXPECT_EQ(command("storage_delete", {{"objectKey", "k"}}), refusal);
    EXPECT_EQ(command("storage_presign", {{"objectKey", "k"}, {"method", "GET"}}), refusal);
    EXPECT_EQ(tool("r2_object_list"), refusal);
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(FailingStore, TheBrowserMasksItsCredentialsSecretBeforeItCutsARefusal) {
    // The store's text puts the secret across the 300th character.
    server.on("DELETE", "/*", Reply{.status = 403, .body = std::string(290, 'x') + "the-secret-access-key"});
    // The secret has 21 characters, so the text has 311. Cutting at 300 first would leave
    // "the-secret", which no longer matches the whole secret and would stay readable. Masked
    // first, the text has 298 characters and nothing is cut.
    EXPECT_EQ(command("storage_delete", {{"objectKey", "k"}}),
              fmt::format("能力执行失败: S3 delete 返回 403 Forbidden: {}●●●●●●●●", std::string(290, 'x')));
}

using CosUsage = TestStorage;

TEST_F(CosUsage, IsAskedForAsTencentsOwnClientAsks) {
    connect("https://cos.ap-shanghai.myqcloud.com");
    // The credential keeps the real COS address, which the tool requires, while the proxy brings
    // the requests to the test server.
    use_proxy(server.url());
    server.on("POST", "/",
              Reply{.body = R"({"Response":{"DataPoints":[{"Timestamps":[0,1,2,3],"Values":[10,10,10,1536]}]}})"});
    const Json args = {{"bucket", "site-125"}, {"hours", 48}};
    // The median of 10, 10, 10 and 1536 is 10, and 1536 / 10 = 153.6; 1536 bytes are 1.50 KB. The
    // time is the epoch in UTC+8.
    EXPECT_THAT(tool("cos_usage_stats", args), HasSubstr("1970-01-01 08:00  1.50 KB\n最新一个点是中位数的 153.6 倍"));
    const auto ours = server.last_request();
    // Sends the same query with Tencent's client at the same clock time, since the signature
    // covers the timestamp. The start and end lie 48 hours apart, as in args, and 125 is the end
    // of the bucket's name.
    output_of("node", {source_path("tests/storage/tencent_client.mjs"), std::to_string(server.port()),
                       std::to_string(clock.unix_seconds()),
                       R"({"Namespace": "QCE/COS", "MetricName": "InternetTraffic", "Instances": [{"Dimensions":
                           [{"Name": "appid", "Value": "125"}, {"Name": "bucket", "Value": "site-125"}]}],
                           "Period": 3600, "StartTime": "2025-06-13T23:06:40+08:00",
                           "EndTime": "2025-06-15T23:06:40+08:00"})"});
    const auto theirs = server.requests().at(1);
    // The bodies must match byte for byte, key order included, because the signature compared
    // below covers a hash of the body.
    EXPECT_EQ(ours.body, theirs.body);
    for (const auto* name :
         {"authorization", "host", "content-type", "x-tc-action", "x-tc-region", "x-tc-timestamp", "x-tc-version"}) {
        EXPECT_EQ(ours.header(name), theirs.header(name));
    }

    // This error also arrives with status 200, so the tool has to look for it in the body.
    server.on("POST", "/", Reply{.body = R"({"Response":{"Error":{"Code":"AuthFailure","Message":"no"}}})"});
    EXPECT_THAT(tool("cos_usage_stats", args), HasSubstr("腾讯云监控返回 AuthFailure: no"));
}

}  // namespace
}  // namespace tavik::test
