/*
 * Follows one credential from an empty vault through a tool call to the locked screen. The page
 * saves it, an MCP client asks to use it, and the call stays open until a person approves it in a
 * second window. A local server stands in for the proxy and the service, so the test can see what
 * was sent and when. The steps build on each other and can't be reordered.
 */
#include "program/on_the_pages.h"
#include "support/http_server.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

struct Journey : OnThePages {};

TEST_F(Journey, FromAnEmptyVaultThroughAnApprovedCallToTheLock) {
    const std::string secret = "ghp_0123456789abcdefghij";
    HttpServer service;
    service.on("GET", "/user", [](const ReceivedRequest& request) {
        return Reply{.body = "you sent " + request.header("authorization").value_or("")};
    });
    driver.call("set_proxy_settings", {{"mode", "manual"}, {"manualUrl", service.url()}, {"bypass", ""}});

    act(fmt::format(R"(await click('添加第一条凭据'); await type('名称', 'work_token'); await type('访问令牌', '{}');
                       await click('保存'); see('work_token'))",
                    secret));

    // The call is only begun here, because its answer can't come before the approval below;
    // `answer()` collects it afterwards.
    const auto call = McpClient(home).begin_call(
        "http_request", {{"credential_name", "work_token"}, {"url", "http://93.184.216.34/user"}});
    const auto prompt = driver.await_opened("approval-");
    EXPECT_THAT(act("see('批准一次')", prompt), AllOf(HasSubstr("93.184.216.34"), HasSubstr("work_token")));
    EXPECT_THAT(service.requests(), testing::IsEmpty());
    // The window goes with the click, so nothing may wait for it.
    act("void click('批准一次')", prompt);

    // The service echoes the header it got, so the answer would carry the secret if nothing took
    // it out; the next line shows that the service did receive it.
    EXPECT_THAT(call.answer().text, AllOf(HasSubstr("you sent"), Not(HasSubstr(secret))));
    EXPECT_EQ(service.last_request().header("authorization"), "Bearer " + secret);
    act("await click('审计'); see('http_request')");

    // The audit entry is awaited before locking, so its absence afterwards means that the lock hid
    // it.
    act(R"(await click('设置'); await click('设置密码'); await type('新密码', 'a long password');
           await type('再输入一次', 'a long password'); await click('确定'); await click('审计');
           await see('http_request'); await click('锁定'))");
    EXPECT_THAT(act("see('Tavik 已锁定')"), Not(HasSubstr("http_request")));
    act("await type('应用锁密码', 'a long password'); await click('解锁'); see('AI 总开关')");
}

}  // namespace
}  // namespace tavik::test
