#include "base/text.h"
#include "gate/confirm_public.h"
#include "gate/summary/previews.h"
#include "gate/summary/summaries.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace gate;

using Summary = std::function<std::optional<ActionSummary>(const SummarizedCall& call)>;

/// How the tools of these cases bind their summaries: the name still tells the forge.
const std::map<std::string_view, Summary> bound = {
    {"git_push", summaries::git_push},
    {"workspace_commit", summaries::workspace_commit},
    {"workspace_stage", summaries::workspace_stage},
    {"crates_publish", summaries::crates_publish},
    {"maven_settings_materialize", summaries::maven_settings_materialize},
    {"r2_object_upload", summaries::object_upload},
    {"send_mail", summaries::send_mail},
    {"mqtt_publish", summaries::mqtt_publish},
    {"file_lock_encrypt", summaries::file_lock_encrypt},
    {"github_repo_update", summary_when(turns_private_off, summaries::repo_going_public)},
    {"gitlab_repo_update", summary_when(widens_visibility, summaries::repo_going_public)},
    {"git_repo_delete", summaries::repo_delete},
    {"gitlab_repo_delete", summaries::repo_delete},
    {"github_ref_delete", summaries::ref_delete},
    {"gitlab_release_delete", summaries::release_delete},
    {"gitlab_release_create", summaries::release_create},
    {"gitlab_file_delete", summaries::file_delete},
    {"gitlab_pr_create", summaries::pr_create},
    {"http_request", summaries::http_request},
    {"credential_import_from_file", summaries::import_from_file},
    {"credential_write_file", summaries::write_file},
};

/// "risk verb | target | label=value | …", with a final "!" when the summary names a consequence.
std::string shown(std::string_view tool, const Json& args) {
    const auto summary = bound.at(tool)({tool, args});
    if (!summary) return "(none)";
    auto text = fmt::format("{} {} | {}", enum_name(summary->risk), summary->verb, summary->target);
    for (const auto& fact : summary->facts) text += fmt::format(" | {}={}", fact.label, fact.value);
    return summary->consequence ? text + " !" : text;
}

struct Case {
    std::string_view tool;
    std::string_view args;
    std::string_view expected;
};

void expect_summaries(std::initializer_list<Case> cases) {
    for (const auto& [tool, args, expected] : cases) EXPECT_EQ(shown(tool, json(args)), expected) << tool << args;
}

TEST(Summaries, FollowTheFlagsOfACall) {
    expect_summaries({
        {"git_push", R"({"repo_path":"/src/app/","force_with_lease":true,"tag":"v1","credential_name":"gh"})",
         "high 强制推送 | 仓库 app | tag=v1 | 远程=origin | 账号=gh | 方式=--force-with-lease（强制） !"},
        {"git_push", R"({"with_tag":"v1","force":"true","branch":" "})",
         "medium 推送 | 仓库 ? | 分支=当前分支 | 同时推 tag=v1 | 远程=origin | 账号=?"},
        {"workspace_commit", R"({"workspace":"w","message":"修复登录\r\n细节","amend":true})",
         "medium 修补提交 | 工作区 w | 信息=修复登录 | 方式=--amend（改写上次提交）"},
        {"workspace_stage", R"({"paths":["a",1,"c"]})", "low 暂存改动 | 工作区 ? | 范围=a 等 3 个路径"},
        {"crates_publish", R"({"package":"p","version":"1.0","dry_run":true})",
         "low 预检 crate 发布（不上传） | crates.io · p 1.0 | 目录=?"},
        {"maven_settings_materialize", R"({"dest_path":"/a/s.xml","ttl_minutes":-1})",
         "high 导出 Maven 凭据到临时文件 | 文件 s.xml | server id=central（默认） | 自动删除=60 分钟后（默认） !"},
        {"r2_object_upload", R"({"key":"k","local_path":"/f"})",
         "medium 上传对象 | R2 · 默认 bucket | 对象=k | 本地文件=/f"},
        {"send_mail", R"({"to":[" a ",1," ","b","c","d"],"cc":["e"]})",
         "high 发送邮件 | a、b、c… 等 4 个 | 主题=(无) | 抄送=e | 正文开头=(空) !"},
        {"mqtt_publish", R"({"topic":"t","qos":0})", "high 发布 MQTT 消息 | topic t | 内容=(空) | QoS=0 | 凭据=? !"},
        {"file_lock_encrypt", R"({"paths":["/a","/b",7,"/c","/d"]})",
         "high 就地加密文件 | 5 个文件 | 文件=/a、/b、/c 等 5 个 !"},
        {"github_repo_update", R"({"private":true})", "(none)"},
        {"github_repo_update", R"({"private":"false"})", "(none)"},
    });
}

TEST(Summaries, NameTheForge) {
    expect_summaries({
        {"git_repo_delete", R"({"repo":"o/r","platform":"gitee"})", "high 删除远程仓库 | Gitee · o/r !"},
        {"git_repo_delete", R"({"repo":"o/r","credential_name":"k"})", "high 删除远程仓库 | 凭据 k · o/r !"},
        {"git_repo_delete", "null", "high 删除远程仓库 | (未知仓库) !"},
        {"github_ref_delete", R"({"repo":"o/r","platform":"gitee","ref":"tags/v1"})",
         "high 删除 Git 引用（tag / 分支） | GitHub · o/r | ref=tags/v1 !"},
    });
}

TEST(Summaries, ShowWhatTheToolActsOnAndNoDecoy) {
    const auto args = json(R"({"project":"real","tag_name":"v2","file_path":"real.txt","source_branch":"from",
        "target_branch":"to","repo":"decoy","platform":"decoy","release_id":1,"path":"decoy","head":"decoy",
        "base":"decoy","prerelease":true})");
    EXPECT_EQ(shown("gitlab_repo_delete", args), "high 删除远程仓库 | GitLab · real !");
    EXPECT_EQ(shown("gitlab_release_delete", args), "high 删除 Release | GitLab · real | 标签=v2 !");
    EXPECT_EQ(shown("gitlab_release_create", args), "medium 创建 Release | GitLab · real | 标签=v2 | 类型=正式发布");
    EXPECT_EQ(shown("gitlab_file_delete", args), "high 删除文件 | GitLab · real | 路径=real.txt | 分支=默认分支 !");
    EXPECT_EQ(shown("gitlab_pr_create", args), "medium 新建 PR | GitLab · real | 标题= | 分支=from → to");
    EXPECT_THAT(shown("github_repo_update", json(R"({"private":false,"visibility":"internal"})")),
                testing::HasSubstr("私有 → public"));
    EXPECT_THAT(shown("gitlab_repo_update", json(R"({"visibility":"INTERNAL"})")),
                testing::HasSubstr("私有 → internal"));
}

TEST(Summaries, GradeARequestByTheMethodThatWrites) {
    expect_summaries({
        {"http_request", R"({"url":"https://h/a"})", "medium GET 请求 | https://h | URL=https://h/a"},
        {"http_request", R"({"url":"https://h/","method":"delete","extra_headers":{"X-HTTP-Method-Override":"GET"}})",
         "high DELETE 请求 | https://h | URL=https://h/ !"},
        {"http_request", R"({"url":"https://h/","extra_headers":{"x-http-method":"GET","X-Method-Override":"put"}})",
         "high PUT 请求 | https://h | URL=https://h/ !"},
        {"http_request", R"({"requests":[{"url":"https://h/a"}],"extra_headers":{"X-HTTP-Method":"DELETE"}})",
         "high 批量 HTTP 请求（1 条） | https://h | 方法=DELETE×1 | 接口=DELETE /a ×1 !"},
    });
}

TEST(Summaries, CondenseABatch) {
    auto args = json(R"({"credential_name":"k","requests":[{"url":"nonsense"}]})");
    for (const auto* path : {"a", "b", "c", "d", "z/1", "z/2/"}) {
        args["requests"].push_back({{"url", fmt::format("https://h:443/{}", path)}});
    }
    EXPECT_EQ(shown("http_request", args),
              "medium 批量 HTTP 请求（7 条） | nonsense 等 2 个主机 | 方法=GET×7 | "
              "接口=GET /z/{id} ×2\nGET /a ×1\nGET /b ×1\nGET /c ×1\nGET /d ×1\n…另 1 个接口 | 凭据=k");
    EXPECT_EQ(shown("http_request", json(R"({"requests":null})")), "medium 批量 HTTP 请求（0 条） | ? | 方法= | 接口=");
}

TEST(Summaries, TellWhatIsAtAPath) {
    const TempHome home;
    const auto file = home.write("key.pem", "12345").string();
    const auto facts = [](std::string_view tool, const std::string& path, bool overwrite = false) {
        return shown(tool, {{"path", path}, {"overwrite", overwrite}});
    };
    EXPECT_THAT(facts("credential_import_from_file", file), testing::HasSubstr("文件大小=5 字节"));
    EXPECT_THAT(facts("credential_import_from_file", home.path()), testing::HasSubstr("文件大小=读不到"));
    EXPECT_THAT(facts("credential_write_file", file, true), testing::HasSubstr("**将被覆盖**"));
    EXPECT_THAT(facts("credential_write_file", file), testing::HasSubstr("未允许覆盖"));
    EXPECT_THAT(facts("credential_write_file", home.path()), testing::HasSubstr("是目录"));
    EXPECT_THAT(facts("credential_write_file", file + ".new"), testing::HasSubstr("不存在 → 新建"));
}

TEST(Summaries, RecogniseIdentifiersInPaths) {
    for (const auto* id : {"42", "123E4567-e89b-12d3-a456-426614174000", "abcdefabcdefabcdef", "abcdefghijklmnop1"}) {
        EXPECT_EQ(normalize_path_ids(id), "{id}") << id;
    }
    for (const auto* name : {"", "release-2024", "v1.2.3.4.5.6.7.8.9", "notifications_settings", "2024-01-01_000000"}) {
        EXPECT_EQ(normalize_path_ids(name), name);
    }
}

}  // namespace
}  // namespace tavik::test
