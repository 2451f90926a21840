#include <sys/resource.h>

#include "forges/github/test_github.h"
#include "support/eventually.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using GitHubReleases = GitHubTest;

const std::string release =
    R"({"id":5,"tag_name":"v1","name":"One","draft":true,"prerelease":true,"html_url":"u","assets":[
    {"id":1,"name":"b.dmg","size":3},{"id":2,"name":"A.DMG","size":1572864},{"id":3,"name":"../x"}]})";

TEST_F(GitHubReleases, AreListedReadAndPublished) {
    check({
        {"github_release_list",
         R"({"per_page":200})",
         {{"GET /repos/o/r/releases?per_page=50", {200, "[" + release + ",{}]"}}},
         "o/r 共 2 个 release：\n  id=5 [draft] tag=v1 One assets=3\n  id=0 [published] tag=?  assets=0"},
        {"github_release_list",
         "{}",
         {{"GET /repos/o/r/releases?per_page=10", {200, "{}"}}},
         "o/r 共 0 个 release：\n  （没有 release）"},
        {"github_release_get",
         R"({"release_id":5,"tag":"x"})",
         {{"GET /repos/o/r/releases/5", {200, release}}},
         "o/r\nrelease id=5 tag=v1 draft=true prerelease=true\n  名称: One\n  页面: u\n  共 3 个 asset：\n"
         "    asset_id=1 b.dmg (0.00 MB)\n    asset_id=2 A.DMG (1.50 MB)\n    asset_id=3 ../x (0.00 MB)"},
        {"github_release_get",
         R"({"tag":"a/b c"})",
         {{"GET /repos/o/r/releases/tags/a%2Fb%20c", {404, "no"}}},
         "能力执行失败: GitHub API 返回 404 Not Found: no（draft 草稿无法按 tag 查，请用 release_id）"},
        {"github_release_get", R"({"tag":".."})", {}, "参数无效: tag 不能含 . 或 .. 路径段: .."},
        {"github_release_get", R"({"tag":""})", {}, "参数无效: 必须提供 tag 或 release_id 之一"},
        {"github_release_generate_notes",
         R"({"tag_name":"v2","previous_tag_name":"v1"})",
         {{"POST /repos/o/r/releases/generate-notes",
           {200, R"({"name":"N","body":"B"})"},
           R"({"tag_name":"v2","previous_tag_name":"v1"})"}},
         "--- 建议标题 ---\nN\n\n--- 建议正文 ---\nB"},
        {"github_release_publish",
         R"({"release_id":5,"prerelease":false})",
         {{"PATCH /repos/o/r/releases/5", {200, release}, R"({"draft":false,"prerelease":false})"}},
         "✓ Release 已发布（draft → published）\n  仓库: o/r\n  tag: v1\n  页面: u"},
    });
}

TEST_F(GitHubReleases, TakeFilesAsAssets) {
    usual_args["file_path"] = home.write("版 1.zip", "zip").native();
    const auto* tool = "github_release_asset_upload";
    const auto* by_tag = "GET /repos/o/r/releases/tags/v1";
    check({
        {tool,
         R"({"tag":" v1 "})",
         {{by_tag, {200, release}}, {"POST /upload/repos/o/r/releases/5/assets?name=%E7%89%88%201.zip", {201}, "zip"}},
         "✓ asset 上传完成\n  仓库: o/r release_id=5\n  asset: 版 1.zip (0.00 MB)",
         "POST {server}/upload/repos/o/r/releases/5/assets?name=%E7%89%88%201.zip (Bearer ***) <3 bytes>"},
        {tool,
         R"({"tag":"v1"})",
         {{by_tag, {404, "no"}}},
         "能力执行失败: 按 tag 「v1」查 release 失败（404 Not Found）：no。*"},
        {tool, "{}", {}, "参数无效: release_id 与 tag 至少传一个"},
        {tool, R"({"file_path":"a.zip"})", {}, "参数无效: file_path 必须是绝对路径，收到: a.zip"},
        {tool, R"({"file_path":"/no/such"})", {}, "能力执行失败: 读取本地文件失败: *"},
        {tool,
         R"({"release_id":6,"name":"n","content_type":"a/b"})",
         {{"POST /upload/repos/o/r/releases/6/assets?name=n", {422, "dup"}, "zip"}},
         "能力执行失败: GitHub API 返回 422 Unprocessable Entity: dup（asset 同名已存在会 422，需先删旧的）"},
    });
    EXPECT_EQ(server.last_request().header("content-type"), "a/b");
}

TEST_F(GitHubReleases, DownloadsResumeAndKeepTheTokenFromTheFileHost) {
    HttpServer files;
    files.script("GET", "/f",
                 {Reply{200, "abcd", {{"ETag", "e"}}}.cut_after(2), {206, "cd", {{"Content-Range", "bytes 2-3/4"}}}});
    const auto dest = at("new/file");
    usual_args["dest_path"] = dest;
    const Exchange redirected{"GET /repos/o/r/releases/assets/1", Reply::redirect(files.url("/f"))};
    check({{"github_download_release_asset",
            R"({"asset_id":1})",
            {redirected, redirected},
            "✓ asset 下载完成\n  来源: o/r asset_id=1\n  保存到: " + dest + "\n  大小: 0.00 MB",
            "GET {server}/repos/o/r/releases/assets/1 (Bearer ***) -> " + dest}});
    EXPECT_EQ(home.read("new/file"), "abcd");
    EXPECT_EQ(server.last_request().header("accept"), "application/octet-stream");
    EXPECT_EQ(files.last_request().header("authorization"), std::nullopt);

    check({
        {"github_download_artifact",
         R"({"artifact_id":2})",
         {{"GET /repos/o/r/actions/artifacts/2/zip", {200, "z"}}},
         "✓ artifact 下载完成\n  来源: o/r artifact_id=2\n*"},
        {"github_download_run_logs",
         R"({"run_id":3})",
         {{"GET /repos/o/r/actions/runs/3/logs", {410, "old"}}},
         "能力执行失败: GitHub run 日志 返回 410 Gone: old"},
    });
    EXPECT_EQ(home.read("new/file"), "z");
    files.on("GET", "/logs", Reply{200, "log"});
    check({{"github_download_run_logs",
            R"({"run_id":3})",
            {{"GET /repos/o/r/actions/runs/3/logs", Reply::redirect(files.url("/logs"))}},
            "✓ run 日志下载完成\n  来源: o/r run_id=3\n  保存到: " + dest + "\n  大小: 0.00 MB"}});
    EXPECT_EQ(home.read("new/file"), "log");
    EXPECT_EQ(files.last_request().header("authorization"), std::nullopt);
}

TEST_F(GitHubReleases, AreMirroredAndOnlyTheMissingIsFetchedAgain) {
    const auto* tool = "github_release_download_all";
    usual_args.update({{"local_dir", at("out")}, {"include", Json::array({"*.dmg"})}});
    server.on("GET", "/repos/o/r/releases", Reply{200, "[{}," + release + "]"});
    server.on("GET", "/repos/o/r/releases/assets/1", Reply{200, "bbb"});
    server.on("GET", "/repos/o/r/releases/assets/2", Reply{404, "no"});
    EXPECT_EQ(
        must(call(tool, {{"tag_name", "v1"}})).text,
        "⚠ release v1（draft） → " + at("out") +
            "\n  下载 1 个 / 跳过 0 个 / 失败 1 个，共 0.00 MB，耗时 0 秒（并发 4）\n"
            "  ✗ A.DMG：能力执行失败: GitHub asset 返回 404 Not Found: no\n  ✓ b.dmg (0.00 MB)\n  未选中（筛选条件外）：../x\n"
            "→ 原样再调一次本工具即可：已下完的按大小跳过，中断的从 .part 续传");

    const Exchange by_id{"GET /repos/o/r/releases/5", {200, release}};
    const auto* second = "GET /repos/o/r/releases/assets/2";
    check({
        {tool, R"({"release_id":5,"exclude":["b*"]})", {by_id, {second, {404}}}, "能力执行失败: ⚠ release v1*"},
        {tool,
         R"({"release_id":5,"concurrency":20})",
         {by_id, {second, {200, std::string(1572864, 'a')}}},
         "✓ release v1（draft） → " + at("out") +
             "\n  下载 1 个 / 跳过 1 个 / 失败 0 个，共 1.50 MB，耗时 0 秒（并发 8）\n"
             "  ✓ A.DMG (1.50 MB)\n  = b.dmg (0.00 MB，本地已有，跳过)\n  未选中（筛选条件外）：../x"},
        {tool,
         R"({"release_id":5,"exclude":["*"]})",
         {by_id},
         "参数无效: release v1 没有符合筛选条件的 asset。现有 asset：b.dmg, A.DMG, ../x"},
        {tool,
         R"({"release_id":5,"include":[]})",
         {by_id},
         AppError{ErrorKind::DangerousOperation, "asset 名不安全，拒绝落盘: \"../x\""}.message()},
        {tool,
         R"({"tag":"v9"})",
         {{"GET /repos/o/r/releases?per_page=50", {200, "[]"}}},
         "未找到: o/r 最近 50 个 release 里没有 tag=v9 的*"},
    });
}

TEST_F(GitHubReleases, NoTransferReachesTaviksOwnFiles) {
    const auto own = home.folders().app_data();
    must(create_private_folders(own));
    must(write_file_atomically(own / "file", "own"));
    fs::create_directory_symlink(own, home / "link");
    fs::create_symlink(own / "file", home / "file-link");
    usual_args.update({{"asset_id", 1}, {"release_id", 5}, {"secret_name", "K"}});

    for (const auto& path :
         {(own / "file").native(), at("link/file"), at("missing/../link/file"), at("file-link"), at("link/new/file")}) {
        for (const auto& [tool, key] :
             std::map<std::string, std::string>{{"github_download_release_asset", "dest_path"},
                                                {"github_release_download_all", "dest_dir"},
                                                {"github_release_asset_upload", "file_path"},
                                                {"github_repo_secret_set", "value_from_file"}}) {
            EXPECT_THAT(failure_of(call(tool, {{key, path}})), HasSubstr("拒绝操作此路径")) << tool << " " << path;
        }
    }
    EXPECT_FALSE(path_exists(own / "new"));
    EXPECT_THAT(server.requests(), testing::IsEmpty());
}

TEST_F(GitHubReleases, ALargeAssetGoesUpAndDownInFlatMemory) {
    const auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const std::jthread streaming([this](std::stop_token stop) {
        EXPECT_TRUE(run_process({.program = "python3",
                                 .args = {source_path("tests/forges/github/streaming_server.py"), at("address")}},
                                {.stop = stop}) ||
                    stop.stop_requested());
    });
    ASSERT_TRUE(eventually([&] { return path_exists(home / "address"); }));
    addresses.github = addresses.github_upload = home.read("address");
    fs::resize_file(home.write("large", ""), 256 << 20);

    const auto before = peak_kib();
    must(call("github_release_asset_upload", {{"release_id", 5}, {"file_path", at("large")}}));
    must(call("github_download_release_asset", {{"asset_id", 1}, {"dest_path", at("copy")}}));
    EXPECT_EQ(file_size(home / "copy"), 256u << 20);
    RecordProperty("growth_kib", peak_kib() - before);
    EXPECT_LT(peak_kib() - before, 16 << 10);
}

}  // namespace
}  // namespace tavik::test
