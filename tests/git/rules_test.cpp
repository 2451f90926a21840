#include "base/git_ref_name.h"
#include "base/text.h"
#include "git/authentication.h"
#include "git/push_results.h"
#include "git/remote_url.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace git;
using testing::HasSubstr;

TEST(GitRunner, GivesOnlyNetworkCommandsALongTime) {
    EXPECT_EQ(git_timeout({"-c", "core.x=y", "push", "--porcelain"}), 1800s);
    EXPECT_EQ(git_timeout({"-C", "push", "status"}), 30s);
    EXPECT_EQ(git_timeout({"--version", "-c"}), 30s);
}

TEST(GitRunner, RefusesNamesThatAreOptionsOrRefspecs) {
    for (const auto name : {"", "-f", "+main", "a:b", "v1.0.", "x.lock", "a..b", "a@{1}", "a b", "a\u3000", "a\x7f"}) {
        EXPECT_FALSE(is_valid_git_ref_name(name)) << name;
    }
    for (const auto name : {"feature/x", "v1.5.0", "发布-01"}) EXPECT_TRUE(is_valid_git_ref_name(name)) << name;
}

TEST(GitAuthentication, ChoosesTheUserNameThatTheForgeWants) {
    EXPECT_EQ(must(git_username_for(" ", "https://github.com/o/r", "me")), "x-access-token");
    EXPECT_EQ(must(git_username_for({}, "https://u@Gitee.com:443/o/r", " me ")), "me");
    EXPECT_EQ(must(git_username_for(" you ", "https://gitee.com/o/r", "me")), "you");
    EXPECT_THAT(failure_of(git_username_for({}, "https://GitCode.com/o/r", " ")), HasSubstr("gitcode.com 要求"));
}

TEST(GitAuthentication, KnowsAForgeByItsWholeDomain) {
    EXPECT_EQ(forge_of_host(https_host_of("git@x.gitee.com:o/r.git")), vault::CredentialKind::GiteeToken);
    for (const auto url : {"https://notgithub.com/", "https://github.com.evil.test/", "https://github.com@evil.test/",
                           "https://evil.test?.github.com/", "https://evil.test#.github.com/"}) {
        EXPECT_FALSE(forge_of_host(https_host_of(url))) << url;
    }
}

TEST(PushHints, FollowWhatGitSaidAndNotWhatWasPushed) {
    const std::pair<const char*, const char*> cases[] = {
        {"remote: Repo size: 1100MB, exceeds quota 1024MB", "满仓"},
        {"!\trefs/heads/a:refs/heads/a\t[rejected] (stale info)", "基准过期"},
        {"To https://h/quota.git\n!\trefs/heads/fix-quota:refs/heads/fix-quota\t[rejected] (fetch first)", "非快进"},
        {"The requested URL returned error: 403", "鉴权失败"},
        {"could not read Username for 'https://h': terminal prompts disabled", "凭据注入异常"},
        {"remote: branch 'fix-quota' is protected at ab403cd", "(none)"},
    };
    for (const auto& [message, hint] : cases) {
        EXPECT_THAT(std::string(push_error_hint(message, {"fix-quota"}).value_or("(none)")), HasSubstr(hint));
    }
}

TEST(PushResults, ClaimNothingForOutputThatCannotBeRead) {
    const auto refs = parse_push_porcelain("To x\n?\ta:b\tc\nDone\n");
    EXPECT_EQ(push_result_json(refs), json(R"({"pushed":false,"up_to_date":false,"refs":[]})"));
    EXPECT_THAT(push_result_text(refs, "tag v1"), HasSubstr("未能解析"));
}

}  // namespace
}  // namespace tavik::test
