#include "forges/gitlab/tools.h"
#include "gate/test_gate.h"
#include "support/http_server.h"

namespace tavik::test {
namespace {

using namespace testing;
using Decision = gate::ApprovalDecision;

/// One server under two origins: 127.0.0.1 is the public instance, and localhost any other.
class GitLabApproval : public testing::Test, public TestGate {
protected:
    GitLabApproval() {
        add_credential("lab", CredentialKind::GitlabToken, "public-token");
        add_credential("own", CredentialKind::GitlabToken, dump_json({{"token", "own-token"}, {"base_url", other}}));
        add_credential("hub", CredentialKind::GithubToken, "ghp_secret");
        server.on("*", "*", [](const ReceivedRequest& request) {
            return Reply::json({{"name", request.header("private-token").value_or("")}});
        });
        install(gitlab_tools(forges));
        user.decision = Decision{Decision::Kind::Deny};
    }

    bool asks(const std::string& credential, const std::string& base_url) {
        const auto earlier = user.asked.get().size();
        answer("gitlab_user_info", {{"credential_name", credential}, {"base_url", base_url}});
        return user.asked.get().size() > earlier;
    }

    HttpServer server;
    const std::string other = fmt::format("https://localhost:{}", server.port());
    const net::ServiceAddresses addresses{.gitlab = server.tls_url()};
    const net::HttpClient trusting{proxy, server.enable_tls()};
    const forges::Forges forges{vault->access, trusting, addresses};
};

TEST_F(GitLabApproval, ATokenReachesItsOwnOriginUnasked) {
    EXPECT_FALSE(asks("lab", ""));
    EXPECT_FALSE(asks("lab", server.tls_url("/api/v4/")));
    EXPECT_FALSE(asks("own", fmt::format(" https://LOCALHOST:{}/sub", server.port())));
    EXPECT_THAT(server.requests(), SizeIs(3));
    EXPECT_EQ(must(vault->rows.named("lab")).use_count, 2);
}

TEST_F(GitLabApproval, ATokenReachesNoOtherOriginUnlessTheUserAgrees) {
    EXPECT_TRUE(asks("lab", other));
    EXPECT_TRUE(asks("lab", "https://127.0.0.1:1"));
    EXPECT_TRUE(asks("lab", fmt::format("{}@localhost:{}", server.tls_url(), server.port())));
    EXPECT_TRUE(asks("own", server.tls_url()));
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(must(vault->rows.named("lab")).use_count, 0);
    EXPECT_THAT(dump_record(user.asked.get().front()), HasSubstr("凭据「lab」将被发往 " + other));

    user.decision = Decision{Decision::Kind::ApproveSession};
    EXPECT_TRUE(asks("lab", other));
    EXPECT_EQ(server.last_request().header("private-token"), "public-token");
    EXPECT_TRUE(asks("lab", other));
}

TEST_F(GitLabApproval, ACallThatCannotRunBothersNobody) {
    EXPECT_FALSE(asks("hub", other));
    EXPECT_FALSE(asks("missing", other));
    EXPECT_FALSE(asks("lab", "https://["));
    visible_credentials = {{"own"}};
    EXPECT_FALSE(asks("lab", other));
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(GitLabApproval, AnEchoedTokenIsMasked) {
    const auto text = answer("gitlab_user_info", {{"credential_name", "own"}});
    EXPECT_EQ(server.last_request().header("private-token"), "own-token");
    EXPECT_THAT(text, AllOf(HasSubstr("GitLab 账号"), Not(HasSubstr("own-token"))));
}

TEST_F(GitLabApproval, ThePromptShowsWhatTheToolActsOnAndNoDecoy) {
    answer("gitlab_release_delete", {{"credential_name", "lab"},
                                     {"project", "grp/app"},
                                     {"tag_name", "v1"},
                                     {"repo", "decoy"},
                                     {"release_id", "decoy"}});
    ASSERT_THAT(user.asked.get(), SizeIs(1));
    EXPECT_THAT(dump_json(member(to_json(user.asked.get().front()), "action_summary")),
                AllOf(HasSubstr("GitLab · grp/app"), HasSubstr("v1"), Not(HasSubstr("decoy"))));
    EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace
}  // namespace tavik::test
