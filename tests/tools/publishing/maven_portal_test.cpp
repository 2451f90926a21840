#include "base/encoding.h"
#include "tools/publishing/maven_fixture.h"

namespace tavik::tools {
namespace {

using test::must;
using test::Reply;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view id = "0f7c-uuid";

Json deployment(std::string_view state, Json purls, Json extra = Json::object()) {
    Json body{{"deploymentId", id}, {"deploymentName", "acme-1.0.0"}, {"deploymentState", state}, {"purls", purls}};
    body.update(extra);
    return body;
}

const Json widget_purls =
    Json::array({"pkg:maven/org.acme/acme-widgets@1.0.0?type=jar", "pkg:maven/org.acme/acme-parent@1.0.0#sub", 42,
                 "pkg:npm/left-pad@1.0.0", "pkg:maven/noslash@1.0", "pkg:maven/org.acme/no-version"});

class MavenPortal : public MavenFixture {
protected:
    std::string status_answer(Reply reply) {
        server.on("POST", "/api/v1/publisher/status", std::move(reply));
        return answer("maven_deployment_status", {{"credential_name", "central"}, {"deployment_id", id}});
    }

    std::string publish(std::string gav) {
        return answer("maven_deployment_publish",
                      {{"credential_name", "central"}, {"deployment_id", id}, {"confirm_gav", std::move(gav)}});
    }
};

TEST_F(MavenPortal, StatusAsksWithTheBearerOfTheUserTokenAndListsTheCoordinates) {
    const auto text = status_answer(Reply::json(deployment("VALIDATED", widget_purls, {{"errors", Json::array()}})));

    const auto request = server.last_request();
    EXPECT_EQ(request.parameter("id"), id);
    EXPECT_EQ(request.header("authorization"), "Bearer " + base64_encode("portal-user:" + std::string(password)));
    EXPECT_EQ(request.header("user-agent"), "tavik-mcp");
    EXPECT_EQ(
        text,
        "部署 0f7c-uuid\n  名称：acme-1.0.0\n  状态：VALIDATED（校验通过，等待发布 —— 用 maven_deployment_publish）\n"
        "  构件（2 个）：\n    org.acme:acme-widgets:1.0.0\n    org.acme:acme-parent:1.0.0\n  错误：[]");
    EXPECT_THAT(dump_json(to_json(audit_rows())), Not(HasSubstr(password)));
}

TEST_F(MavenPortal, EveryFailureOfTheStatusQuerySaysWhatWentWrong) {
    const std::string long_body(400, 'x');
    const struct {
        Reply reply;
        std::string expected;
    } cases[] = {
        {Reply{.status = 401}, "Portal 鉴权失败（401）：user token 失效或已轮换"},
        {Reply{.status = 403}, "Portal 鉴权失败（403）"},
        {Reply{.status = 404, .body = "no such deployment"}, "查询部署状态返回 404：no such deployment"},
        {Reply{.status = 429, .body = "slow down"}, "查询部署状态返回 429：slow down"},
        {Reply{.status = 500, .body = long_body}, "查询部署状态返回 500：" + std::string(300, 'x') + "…"},
        {Reply::hang_up(), "HTTP 请求失败"},
        {Reply{.body = "<html>maintenance</html>"}, "状态：UNKNOWN\n  构件：（暂无 —— 校验未完成时为空属正常）"},
    };
    for (const auto& [reply, expected] : cases) EXPECT_THAT(status_answer(reply), HasSubstr(expected)) << expected;
}

TEST_F(MavenPortal, PublishesOnlyAValidatedDeploymentThatHoldsTheConfirmedCoordinate) {
    server.on("POST", "/api/v1/publisher/deployment/*", Reply{.status = 204});
    const struct {
        Json status;
        std::string gav;
        std::string expected;
    } cases[] = {
        {deployment("VALIDATED", widget_purls), " org.acme : acme-parent : 1.0.0 ",
         "✓ 已提交发布：org.acme:acme-parent:1.0.0"},
        {deployment("VALIDATED", widget_purls), "org.acme:Acme-Widgets:1.0.0", "confirm_gav 与该部署的实际内容不符"},
        {deployment("VALIDATING", widget_purls), "org.acme:acme-widgets:1.0.0",
         "部署当前状态为 VALIDATING，只有 VALIDATED 才能发布。（校验中，稍后再查）"},
        {deployment("VALIDATED", Json::array()), "org.acme:acme-widgets:1.0.0", "（空 —— 校验未完成，本就不能发布）"},
        {deployment("VALIDATED", widget_purls), "org.acme:acme-widgets", "坐标必须是 groupId:artifactId:version 三段"},
        {deployment("VALIDATED", widget_purls), "org..acme:acme-widgets:1.0.0", "坐标含非法字符或空段: org..acme"},
        {deployment("VALIDATED", widget_purls), "org.acme:.:1.0.0", "坐标含非法字符或空段"},
        {deployment("VALIDATED", widget_purls), "org.acme:acme-widgets:1 0", "坐标含非法字符或空段"},
    };
    for (const auto& [status, gav, expected] : cases) {
        server.on("POST", "/api/v1/publisher/status", Reply::json(status));
        EXPECT_THAT(publish(gav), HasSubstr(expected)) << gav;
    }
    const auto lines = server.request_lines();
    EXPECT_EQ(std::ranges::count(lines, "POST /api/v1/publisher/deployment/0f7c-uuid"), 1);
}

TEST_F(MavenPortal, APublishThatThePortalRefusesIsAFailure) {
    server.on("POST", "/api/v1/publisher/status", Reply::json(deployment("VALIDATED", widget_purls)));
    for (const auto& [reply, expected] :
         {std::pair{Reply{.status = 401}, "发布返回 401："},
          std::pair{Reply{.status = 502, .body = "bad gateway"}, "发布返回 502：bad gateway"},
          std::pair{Reply::hang_up(), "HTTP 请求失败"}}) {
        server.on("POST", "/api/v1/publisher/deployment/*", reply);
        EXPECT_THAT(publish("org.acme:acme-widgets:1.0.0"), HasSubstr(expected));
    }
}

TEST_F(MavenPortal, DropSendsTheDeleteWhateverTheStatusQuerySays) {
    server.on("DELETE", "/api/v1/publisher/deployment/*", Reply{.status = 204});
    const auto drop = [&](std::string deployment_id = std::string(id)) {
        return answer("maven_deployment_drop", {{"credential_name", "central"}, {"deployment_id", deployment_id}});
    };

    server.on("POST", "/api/v1/publisher/status", Reply::json(deployment("FAILED", Json::array())));
    EXPECT_EQ(drop(), "✓ 已丢弃部署 0f7c-uuid （原状态 FAILED，含 无构件）");
    server.on("POST", "/api/v1/publisher/status", Reply{.status = 404});
    EXPECT_EQ(drop(), "✓ 已丢弃部署 0f7c-uuid ");
    EXPECT_THAT(drop("a/b?c"), HasSubstr("✓"));
    EXPECT_EQ(server.last_request().path, "/api/v1/publisher/deployment/a%2Fb%3Fc");

    server.on("DELETE", "/api/v1/publisher/deployment/*", Reply{.status = 401});
    EXPECT_THAT(drop(), HasSubstr("丢弃部署返回 401："));
    const auto before = server.requests().size();
    EXPECT_THAT(drop(".."), HasSubstr("deployment_id"));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(MavenPortal, ArtifactProbeAsksForTheJarWithoutCredentials) {
    server.on("HEAD", "/maven2/org/acme/acme-widgets/1.0.0/acme-widgets-1.0.0.jar", Reply{});
    const auto probe = [&](Json extra = Json::object()) {
        Json args{{"group_id", " org.acme "}, {"artifact_id", "acme-widgets"}, {"version", "1.0.0"}};
        args.update(extra);
        return call("maven_artifact_exists", args);
    };

    const auto found = must(probe());
    EXPECT_EQ(found.structured,
              (Json{{"exists", true},
                    {"gav", "org.acme:acme-widgets:1.0.0"},
                    {"url", server.url("/maven2/org/acme/acme-widgets/1.0.0/acme-widgets-1.0.0.jar")}}));
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt);

    const auto missing = must(probe({{"registry_base_url", server.url("/mirror///")}}));
    EXPECT_THAT(missing.text, HasSubstr("尚未出现（HTTP 404）"));
    EXPECT_EQ(server.last_request().path, "/mirror/org/acme/acme-widgets/1.0.0/acme-widgets-1.0.0.jar");

    for (const auto* root : {"ftp://mirror", "HTTPS://mirror", "///"}) {
        EXPECT_THAT(probe({{"registry_base_url", root}}).error().text,
                    HasSubstr("registry_base_url 必须是 http(s) 地址"));
    }
}

}  // namespace
}  // namespace tavik::tools
