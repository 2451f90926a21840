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

TEST_F(MavenPortal, EachCallSendsItsRequestAndNamesEveryFailure) {
    const Json with_deployment{{"credential_name", "central"}, {"deployment_id", id}};
    const Json publish_args{
        {"credential_name", "central"}, {"deployment_id", id}, {"confirm_gav", "org.acme:acme-widgets:1.0.0"}};
    const Json probe_args{{"group_id", "org.acme"}, {"artifact_id", "acme-widgets"}, {"version", "1.0.0"}};
    const std::string status_line = "POST /api/v1/publisher/status?id=0f7c-uuid";
    const std::string publish_line = "POST /api/v1/publisher/deployment/0f7c-uuid";
    const std::string drop_line = "DELETE /api/v1/publisher/deployment/0f7c-uuid";
    const std::string probe_line = "HEAD /maven2/org/acme/acme-widgets/1.0.0/acme-widgets-1.0.0.jar";
    const auto json_body = dump_json(deployment("VALIDATED", widget_purls));
    const struct {
        std::string tool;
        Json args;
        std::string route;  ///< The path that gets the reply; the status query answers normally elsewhere.
        Reply reply;
        std::string request;
        std::string answer;
    } cases[] = {
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status", Reply{.status = 401}, status_line,
         "Portal 鉴权失败（401）：user token 失效或已轮换"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status",
         Reply{.status = 404, .body = "no such deployment"}, status_line, "查询部署状态返回 404：no such deployment"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status",
         Reply{.status = 429, .body = "slow down"}, status_line, "查询部署状态返回 429：slow down"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status",
         Reply{.status = 500, .body = std::string(400, 'x')}, status_line,
         "查询部署状态返回 500：" + std::string(300, 'x') + "…"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status", Reply::hang_up(), status_line,
         "HTTP 请求失败"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status", Reply{.body = json_body}.cut_after(10),
         status_line, "查询部署状态的回复没有读完（HTTP 200）"},
        {"maven_deployment_status", with_deployment, "/api/v1/publisher/status",
         Reply{.body = "<html>maintenance</html>"}, status_line,
         "查询部署状态返回 200，但回复不是 JSON：<html>maintenance</html>"},
        {"maven_deployment_publish", publish_args, "/api/v1/publisher/status", Reply{.status = 403}, status_line,
         "Portal 鉴权失败（403）"},
        {"maven_deployment_publish", publish_args, "/api/v1/publisher/status", Reply{.body = "not json"}, status_line,
         "但回复不是 JSON"},
        {"maven_deployment_publish", publish_args, "/api/v1/publisher/deployment/0f7c-uuid", Reply{.status = 401},
         publish_line, "发布返回 401："},
        {"maven_deployment_publish", publish_args, "/api/v1/publisher/deployment/0f7c-uuid",
         Reply{.status = 503, .body = "busy"}, publish_line, "发布返回 503：busy"},
        {"maven_deployment_publish", publish_args, "/api/v1/publisher/deployment/0f7c-uuid", Reply::hang_up(),
         publish_line, "HTTP 请求失败"},
        {"maven_deployment_drop", with_deployment, "/api/v1/publisher/deployment/0f7c-uuid",
         Reply{.status = 404, .body = "gone"}, drop_line, "丢弃部署返回 404：gone"},
        {"maven_deployment_drop", with_deployment, "/api/v1/publisher/deployment/0f7c-uuid", Reply{.status = 429},
         drop_line, "丢弃部署返回 429："},
        {"maven_deployment_drop", with_deployment, "/api/v1/publisher/deployment/0f7c-uuid", Reply::hang_up(),
         drop_line, "HTTP 请求失败"},
        {"maven_artifact_exists", probe_args, "/maven2/*", Reply{.status = 500}, probe_line,
         "✗ org.acme:acme-widgets:1.0.0 尚未出现（HTTP 500）"},
        {"maven_artifact_exists", probe_args, "/maven2/*", Reply::hang_up(), probe_line, "HTTP 请求失败"},
    };
    for (const auto& [tool, args, route, reply, request, expected] : cases) {
        server.on("POST", "/api/v1/publisher/status", Reply::json(deployment("VALIDATED", widget_purls)));
        server.on("*", route, reply);
        EXPECT_THAT(answer(tool, args), HasSubstr(expected)) << tool << " " << expected;
        EXPECT_EQ(server.request_lines().back(), request) << tool << " " << expected;
    }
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
