/*
 * Walks the object storage page through one bucket's life against a local S3 server: browse,
 * create, upload, download, rename, copy, link and delete. The fixture stores a credential and one
 * object, and the page's changes are then checked through the driver's own listing rather than the
 * page's text. The steps build on each other, so each expected listing depends on those before it.
 */
#include "program/on_the_pages.h"
#include "support/s3_server.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

// `s3` has a default initializer, so it is constructed before the constructor's body runs, which
// needs its endpoint for the credential and its bucket `main` for the first upload.
struct StoragePage : OnThePages {
    StoragePage() {
        // No default bucket, so that the person must name one.
        driver.add_credential("archive", "s3_compatible",
                              dump_json(Json{{"endpoint", s3.endpoint()},
                                             {"access_key_id", "S3RVER"},
                                             {"secret_access_key", "S3RVER"},
                                             {"public_base_url", "https://files.example/"}}));
        put("main", "docs/a.txt", "first");
    }

    void put(std::string bucket, std::string key, std::string_view body) const {
        driver.call("storage_upload_bytes", {{"credentialName", "archive"},
                                             {"bucket", bucket},
                                             {"objectKey", key},
                                             {"data", std::vector<uint8_t>(body.begin(), body.end())}});
    }

    // Folders come first, then files, whatever their names, and the `ElementsAre` checks rely on
    // that order. After the upload, `docs/` gives the folder `docs/2026/`, then `docs/a.txt` and
    // `docs/report.txt`.
    std::vector<std::string> keys(std::string bucket, std::string prefix) const {
        const auto listing =
            driver.call("storage_list", {{"credentialName", "archive"}, {"bucket", bucket}, {"prefix", prefix}});
        auto all = listing["folders"].get<std::vector<std::string>>();
        for (const auto& file : listing["files"]) all.push_back(file["key"].get<std::string>());
        return all;
    }

    const S3Server s3{home / "s3", {"main", "other"}};
};

TEST_F(StoragePage, BrowsesABucketAndChangesItsObjects) {
    act("await click('对象存储'); see('没有设默认存储桶')");
    EXPECT_THAT(act("await type('存储桶', 'missing'); await enter('存储桶'); see('重试')"),
                HasSubstr("NoSuchBucket（The specified bucket does not exist）"));
    act("await type('存储桶', 'main'); await enter('存储桶'); await click('docs'); see('a.txt')");

    // The spaces and the slash typed around the name are dropped: ` 2026/ ` inside `docs` becomes
    // the key `docs/2026/`.
    act("await click('新建文件夹'); await type('名称', ' 2026/ '); await click('新建'); see('2026')");
    home.write("report.txt", "hello");
    act("void click('上传文件…')");
    answer_file_chooser("选择要上传的文件", home / "report.txt");
    act("see('report.txt')");
    EXPECT_THAT(keys("main", "docs/"), testing::ElementsAre("docs/2026/", "docs/a.txt", "docs/report.txt"));

    act("void clickIn('report.txt', '下载')");
    answer_file_chooser("下载 report.txt", home / "copy.txt", true);
    act("see('已下载')");
    EXPECT_EQ(home.read("copy.txt"), "hello");

    // The first rename keeps the old name and must be refused with a message. The copy has to come
    // before the deletion, as `kept.txt` in `other` is then all that is left of the upload.
    act(R"(await clickIn('report.txt', '更多操作 report.txt'); await pick('重命名…'); await click('重命名');
           await see('新名称与原名称相同'); await type('新名称', 'final.txt'); await click('重命名'); await see('final.txt'); await gone('report.txt');
           await clickIn('final.txt', '更多操作 final.txt'); await pick('复制到…'); await type('目标存储桶', 'other');
           await type('目标对象键', 'kept.txt'); await click('复制'); await gone('目标对象键');
           await clickIn('final.txt', '更多操作 final.txt'); await pick('删除'); await click('删除'); gone('final.txt'))");
    EXPECT_THAT(keys("main", "docs/"), testing::ElementsAre("docs/2026/", "docs/a.txt"));
    EXPECT_THAT(keys("other", ""), testing::ElementsAre("kept.txt"));

    // The temporary link names the server, the bucket and the key, and is signed for 3600 seconds
    // unless changed. The public link below is `public_base_url` followed by the key, without the
    // bucket.
    EXPECT_THAT(act(R"(await clickIn('a.txt', '临时链接'); await click('生成链接');
                       see('X-Amz-Expires=3600'))"),
                HasSubstr(s3.endpoint() + "/main/docs/a.txt?"));
    act(R"(await click('关闭'); await clickIn('a.txt', '更多操作 a.txt'); await pick('公开链接');
           await see('https://files.example/docs/a.txt'); await click('关闭'))");

    // The 2 objects are `docs/a.txt` and `docs/2026/`: the new folder counts as an object of its
    // own.
    act("await click('main'); await clickIn('docs', '删除文件夹'); await click('全部删除'); see('已删除 2 个对象')");
    EXPECT_THAT(keys("main", ""), testing::IsEmpty());
}

}  // namespace
}  // namespace tavik::test
