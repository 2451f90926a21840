/*
 * Runs the storage tools and the browser's commands against an S3 server started for each test, so
 * that signing, key encoding, paging and copying meet an implementation other than the program's
 * own. The fixture's constructor sets the clock and connects the credential; after that a test
 * acts through tool or command. Awkward keys are put in place with plant, past the cleaning that
 * the tools do, and results are checked through listings, downloaded files or rclone.
 */
#include <sys/resource.h>

#include "crypto/digest.h"
#include "storage/test_storage.h"
#include "support/s3_server.h"

namespace tavik::test {
namespace {

struct RealStore : TestStorage {
    // S3 signatures carry the time, so the test clock must show the real one before anything is
    // signed.
    RealStore() {
        clock.set_unix_seconds(SystemClock().unix_seconds());
        connect(endpoint, "S3RVER");
    }

    // Reads an object with a client that shares none of this program's code, so a key encoded
    // wrongly in the same way on upload and download still shows. The path starts with the bucket
    // name, and the endpoint is quoted because its colons would otherwise end the value.
    std::string rclone_cat(std::string_view path) {
        const auto remote = fmt::format(
            ":s3,provider=Other,endpoint='{}',access_key_id=S3RVER,secret_access_key=S3RVER:{}", endpoint, path);
        return output_of("env", {"-u", "AWS_CA_BUNDLE", "rclone", "--config", "/dev/null", "cat", remote});
    }

    /// As a client that normalises nothing would.
    void plant(std::string_view key, std::string body) {
        // Sending through Bucket directly keeps blanks and slashes that the tools would strip from
        // the key. The signature covers the payload hash, so it is taken from the very body that
        // is sent.
        const storage::S3Cred cred{
            .endpoint = endpoint, .access_key_id = "S3RVER", .secret_access_key = Secret("S3RVER")};
        const vault::RedactionBag secrets;
        const storage::Bucket bucket{transport, secrets, cred, "main"};
        ASSERT_TRUE(
            must(
                bucket.send(
                    {.method = "PUT", .key = std::string(key), .body = body, .payload_hash = crypto::sha256_hex(body)}))
                .ok());
    }

    // Folders come before files whatever their names, and expected lists follow that order.
    std::vector<std::string> names(std::string prefix = "") {
        const auto listing = must(parse_record<storage::StorageListing>(command("storage_list", {{"prefix", prefix}})));
        auto all = listing.folders;
        for (const auto& file : listing.files) all.push_back(file.key);
        return all;
    }

    // The server must be declared before the endpoint that is read from it; both are ready when
    // the constructor's body connects.
    const S3Server s3{home / "s3", {"main", "other"}};
    const std::string endpoint = s3.endpoint();
};

TEST_F(RealStore, AnAwkwardKeyGoesThroughEveryTool) {
    // Parts of this key break a careless encoder: %41 would decode to A, a plus could turn into a
    // blank, and # would begin a fragment.
    const std::string key = "发布/a b+c&d=%41#.txt";
    const std::string file = home.write("app.txt", "payload");
    EXPECT_EQ(tool("r2_object_upload", {{"key", " /" + key}, {"local_path", file}}),
              fmt::format("✓ 上传完成（单次）\n  本地: {}\n  → bucket: main\n  → key: {}\n  大小: 0.00 MB", file, key));
    EXPECT_EQ(rclone_cat("main/" + key), "payload");
    EXPECT_THAT(tool("r2_object_head", {{"object_key", key}}), HasSubstr("大小: 7 bytes"));
    EXPECT_THAT(tool("r2_object_list", {{"prefix", "发布/"}}),
                StartsWith("bucket main 共 1 个对象（prefix=发布/）：\n  " + key + "  (0.0 KB, "));
    EXPECT_THAT(tool("r2_bucket_list"), StartsWith("共 2 个 bucket：\n  main  (created="));

    // This server does not decode reserved characters in a copy's source.
    plant("源 %41", "payload");
    EXPECT_THAT(tool("r2_object_copy", {{"src_key", "源 %41"}, {"dest_bucket", "other"}, {"dest_key", "副本"}}),
                StartsWith("✓"));
    EXPECT_THAT(tool("r2_object_download", {{"bucket", "other"}, {"key", "副本"}, {"dest_path", home / "new/copy"}}),
                StartsWith("✓"));
    EXPECT_EQ(home.read("new/copy"), "payload");
    EXPECT_THAT(tool("r2_object_download", {{"key", key}, {"dest_path", home.folders().app_data() / "x"}}),
                HasSubstr("拒绝操作此路径"));

    EXPECT_THAT(tool("r2_object_delete", {{"object_key", key}}), StartsWith("✓"));
    EXPECT_EQ(tool("r2_object_head", {{"object_key", key}}), "对象不存在：bucket=main key=" + key);
}

TEST_F(RealStore, PresignedLinksWorkWithoutTheCredential) {
    // The command answers with JSON text, so the link is parsed out of its quotes. Ten million
    // seconds is cut down to 604800, which is seven days.
    const auto link = [&](const char* method) {
        return json(command("storage_presign",
                            {{"objectKey", "链 接"}, {"method", method}, {"expiresSecs", 10'000'000}}))
            .get<std::string>();
    };
    EXPECT_THAT(link("get"), HasSubstr("X-Amz-Expires=604800"));
    // The method is part of what is signed, so writing and reading each need a link of their own.
    EXPECT_TRUE(must(http.send({.method = "PUT", .url = link("put"), .body = "by link"})).ok());
    EXPECT_EQ(must(http.send({.url = link("get")})).body, "by link");
}

TEST_F(RealStore, ALargeFileTravelsInPartsWithoutBeingHeldInMemory) {
    // The peak never falls while the process lives, so the difference between two readings is the
    // growth beyond the earlier peak. Linux gives it in KiB.
    const auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // Sixteen times what the process may grow by, and not so large that it crowds the disk of tests beside it.
    const auto file = large_file((256 << 20) + 1);
    const auto before = peak_kib();
    EXPECT_THAT(tool("r2_object_upload", {{"object_key", "大 文件"}, {"file_local_path", file}}),
                StartsWith("✓ 上传完成（分片）"));
    EXPECT_EQ(command("storage_download", {{"objectKey", "大 文件"}, {"destPath", home / "back"}}), "268435457");
    RecordProperty("growth_kib", std::to_string(peak_kib() - before));
    EXPECT_LT(peak_kib() - before, 16 << 10);
    EXPECT_NO_THROW(output_of("cmp", {file, home / "back"}));
}

TEST_F(RealStore, ADownloadContinuesFromItsPartFile) {
    plant("file", "0123456789");
    // The etag is that of the ten bytes planted above, so the two have to change together.
    const auto etag = "\"781e5e245d69b566979b86e28d23f2c7\"";
    // KEPT stands where the object has 0123, which shows that these bytes came from disk and only
    // those from offset 4 on, 456789, were added.
    home.write("file.part", "KEPT");
    home.write("file.part.meta", dump_json({{"etag", etag}, {"total", 10}}));
    EXPECT_EQ(command("storage_download", {{"objectKey", "file"}, {"destPath", home / "file"}}), "10");
    EXPECT_EQ(home.read("file"), "KEPT456789");
}

TEST_F(RealStore, ABatchReportsEachFileAndItsListingPages) {
    for (const auto* name : {"b.zip", "a.zip", "c.zip.part", "skip.zip", "site.pem", "sub/d.zip"})
        home.write(fs::path("out") / name, name);
    fs::create_symlink(home / "out/a.zip", home / "out/link.zip");
    // Only a.zip and b.zip go up. The .part file, the subfolder, the symbolic link and skip.zip,
    // excluded whatever its case, are passed over without a line, while site.pem counts as a
    // failure because it is sensitive.
    const auto report =
        tool("r2_object_upload_batch", {{"dir", home / "out"}, {"prefix", "/v1/"}, {"exclude", {"SKIP*"}}});
    EXPECT_THAT(split_lines(report),
                ElementsAre("⚠ 批量上传 → bucket main：成功 2 个 / 失败 1 个，共 0.00 MB，耗时 0 秒（并发 4）",
                            "  ✓ v1/a.zip（单次，0.00 MB）", "  ✓ v1/b.zip（单次，0.00 MB）",
                            HasSubstr("✗ v1/site.pem ← "), StartsWith("→ 只需")));
    EXPECT_EQ(rclone_cat("main/v1/b.zip"), "b.zip");

    Json args = {{"credential_name", "store"}, {"max_keys", 0}};
    // A limit of 0 acts as 1: the first page holds v1/a.zip and a token, and the second starts at
    // v1/b.zip and ends the listing.
    args["continuation_token"] = must(call("r2_object_list", args)).structured->at("continuation_token");
    auto last = *must(call("r2_object_list", args)).structured;
    EXPECT_EQ(last["objects"][0]["key"], "v1/b.zip");
    EXPECT_EQ(last["truncated"], false);
}

TEST_F(RealStore, TheBrowserTouchesExactlyWhatWasListed) {
    for (const auto* key : {"a", "a ", "docs/deep/x", "docs2/y"}) plant(key, key);
    EXPECT_EQ(command("storage_create_folder", {{"folderKey", "/docs"}}), "null");
    EXPECT_THAT(names(), testing::UnorderedElementsAre("docs/", "docs2/", "a", "a "));
    EXPECT_THAT(names("docs/"), ElementsAre("docs/deep/"));
    EXPECT_EQ(command("storage_delete", {{"objectKey", "a "}}), "null");
    EXPECT_EQ(command("storage_rename", {{"srcKey", "a"}, {"destKey", " /a"}}), "参数无效: 新名称与原名称相同");
    EXPECT_EQ(command("storage_rename", {{"srcKey", "a"}, {"destKey", " 新 "}}), "null");
    EXPECT_EQ(command("storage_copy", {{"srcKey", "新"}, {"destKey", "/新"}}), "参数无效: 源对象与目标对象相同");
    EXPECT_EQ(command("storage_copy", {{"srcKey", "新"}, {"destBucket", "other"}, {"destKey", "新"}}), "null");
    EXPECT_EQ(rclone_cat("other/新"), "a");
    EXPECT_EQ(command("storage_upload_bytes", {{"objectKey", "bytes"}, {"data", {0, 255}}}), "2");
    // The two are the folder's own marker, docs/, and docs/deep/x; docs2/ only begins alike and
    // stays.
    EXPECT_EQ(command("storage_delete_folder", {{"folderPrefix", "docs"}}), "2");
    EXPECT_THAT(names(), ElementsAre("docs2/", "bytes", "新"));
    EXPECT_EQ(command("storage_public_url", {{"objectKey", "/a b"}}), R"("https://files.example/a b")");
}

TEST_F(RealStore, AFolderIsDeletedHoweverItsPrefixIsWritten) {
    using Names = std::vector<std::string>;
    // Each case holds a prefix, the answer and the names left. The first four come down to a/,
    // which removes two objects and spares ab/z. The last is empty once cleaned and would match
    // the whole bucket, so it is refused.
    const std::tuple<const char*, const char*, Names> cases[] = {
        {"a", "2", {"ab/"}},
        {"/a", "2", {"ab/"}},
        {"a/", "2", {"ab/"}},
        {"a//", "2", {"ab/"}},
        {" / ", "参数无效: object_key 不能为空", {"a/", "ab/"}},
    };
    for (const auto& [prefix, answer, left] : cases) {
        SCOPED_TRACE(prefix);
        for (const auto* key : {"a/x", "a/deep/y", "ab/z"}) plant(key, key);
        EXPECT_EQ(command("storage_delete_folder", {{"folderPrefix", prefix}}), answer);
        EXPECT_EQ(names(), left);
    }
}

TEST_F(RealStore, AccessLogsAreTotalledWhetherPackedOrNot) {
    const auto line = [](const char* address, const char* path, int bytes) {
        return fmt::format("1.0 b r 2025-06-15T01:00:00Z s GetObject {} - - 0 - {} GET \"A B\" 200 - - {} 1\n", address,
                           path, bytes);
    };
    // The query is cut from the path, so this request is counted with the other one for /a: 1024 +
    // 512 bytes are 1.50 KB.
    plant("log/2025/06/15/plain", line("10.0.0.1", "/a?sign=secret", 1024) + "noise\n");
    const auto packed =
        output_of("gzip", {"-c", home.write("log", line("10.0.0.2", "/a", 512) + line("10.0.0.2", "/b", 1))});
    plant("log/2025/06/15/packed.gz", packed);
    // Thirty bytes are not a whole gzip stream, so this object is reported but not counted among
    // the two read.
    plant("log/2025/06/15/cut.gz", packed.substr(0, 30));
    plant("log/2025/06/16/other-day", line("10.0.0.3", "/c", 1));
    EXPECT_EQ(tool("cos_access_log_analyze", {{"prefix", "log/"}, {"date", "2025-06-15"}}),
              "bucket main 的 log/2025/06/15/ 下读了 2 个日志对象：3 次请求，下行 1.50 KB，1 行无法解析\n"
              "按路径：\n  /a  (2 次, 1.50 KB)\n  /b  (1 次, 1 B)\n"
              "按来源 IP：\n  10.0.0.1  (1 次, 1.00 KB)\n  10.0.0.2  (2 次, 513 B)\n"
              "--- 1 个日志对象过大或已损坏，未计入 ---");
}

}  // namespace
}  // namespace tavik::test
