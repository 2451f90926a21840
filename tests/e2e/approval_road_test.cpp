#include "base/encoding.h"
#include "base/masking.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

const std::string secret = "s3cret/value+0123=";
const Json request_arguments = {{"credential_name", "api"}, {"method", "POST"}, {"url", "http://93.184.216.34/echo"}};

class ApprovalRoad : public testing::Test {
protected:
    ApprovalRoad() {
        service.on("POST", "/echo",
                   Reply{.body = fmt::format("{} {} {}", secret, percent_encode(secret), base64_encode(secret))});
        driver.call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", service.url()}, {"bypass", ""}});
        driver.add_credential("api", "http_api", secret);
    }

    void approve_next_prompt() const {
        constexpr std::string_view prefix = "approval-";
        const auto window = driver.await_opened(prefix);
        driver.call("vault_approval_resolve", {{"requestId", window.substr(prefix.size())}, {"decision", "approve"}},
                    window);
    }

    Json audit_rows() const {
        return driver.call("vault_list_audit_logs", {{"filter", {{"capability_name", "http_request"}}}});
    }

    HttpServer service;
    TempHome home;
    Driver driver{home};
};

TEST_F(ApprovalRoad, ACallThroughTheBridgeIsApprovedMaskedAndAudited) {
    auto bridge = must(ChildProcess::start(
        {.program = program_path("tavik-mcp"), .inherit_env = false, .env = isolated_environment(home)}));
    const auto send = [&](std::string_view method, const Json& params) {
        must(bridge.write(dump_json({{"jsonrpc", "2.0"}, {"id", method}, {"method", method}, {"params", params}}) +
                          "\n"));
    };
    const auto receive = [&] { return must(bridge.output().read_line(60s)).value(); };
    send("initialize",
         json(R"({"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "a", "version": "1"}})"));
    receive();

    send("tools/call", {{"name", "http_request"}, {"arguments", request_arguments}});
    approve_next_prompt();
    const auto answer = receive();
    EXPECT_THAT(answer, HasSubstr(fmt::format("{0} {0} {0}", secret_mask)));
    EXPECT_EQ(service.last_request().header("authorization"), "Bearer " + secret);
    EXPECT_EQ(audit_rows().at(0)["status"], "success");

    const auto traces = answer + dump_json(audit_rows()) + must(read_file(home.folders().app_logs() / "Tavik.log"));
    for (const auto& form : secret_redaction_variants(secret)) EXPECT_THAT(traces, Not(HasSubstr(form)));
}

TEST_F(ApprovalRoad, AClientThatHangsUpTakesItsPromptWithIt) {
    const McpClient client(home);
    {
        const auto call = client.begin_call("http_request", request_arguments);
        driver.await_opened("approval-");
        EXPECT_FALSE(client.call_tool("list_credentials").is_error);
    }
    driver.await_closed("approval-");
    ASSERT_TRUE(eventually([&] { return !audit_rows().empty(); }));
    EXPECT_THAT(dump_json(audit_rows()), HasSubstr("调用在等待审批时被中断"));
    EXPECT_THAT(service.requests(), testing::IsEmpty());
}

TEST_F(ApprovalRoad, AWaitingCallDoesNotHoldUpTheExit) {
    const auto call = McpClient(home).begin_call("http_request", request_arguments);
    driver.await_opened("approval-");
    EXPECT_EQ(driver.quit(), 0);
}

}  // namespace
}  // namespace tavik::test
