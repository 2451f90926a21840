#include "base/encoding.h"
#include "support/driver.h"
#include "support/mcp_client.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(Program, TakesAPickedCertificateIntoTheVaultAndOutToASigningFolder) {
    const std::string certificate("\x30\x82\x01\x0a picked certificate", 22);
    const TempHome home;
    Driver driver(home);
    const auto picked = driver.call("vault_codesign_read_p12", {{"path", home.write("Release.p12", certificate)}});
    EXPECT_EQ(picked["file_name"], "Release.p12");
    driver.add_credential("signing", "code_signing",
                          dump_json({{"profile", "release"},
                                     {"macos",
                                      {{"provider", "apple-developer-id"},
                                       {"p12_password", "p12-password-of-the-test"},
                                       {"p12_base64", picked["base64"]}}}}));

    const auto out = home / "signing";
    const auto call = McpClient(home).begin_call("codesign_materialize_local",
                                                 {{"credential_name", "signing"}, {"dest_dir", out.native()}});
    const auto window = driver.await_opened("approval-");
    driver.call("vault_approval_resolve",
                {{"requestId", window.substr(std::string_view("approval-").size())}, {"decision", "approve"}}, window);
    const auto answer = call.answer();

    EXPECT_FALSE(answer.is_error) << answer.text;
    EXPECT_THAT(answer.text, Not(HasSubstr("p12-password-of-the-test")));
    EXPECT_EQ(must(read_file(out / "Developer_ID_Application.p12")), certificate);
    EXPECT_EQ(must(read_file(out / "mac.txt")), "苹果开发者账号信息：\n企业开发者证书密码：p12-password-of-the-test");
    EXPECT_EQ(mode_of(out / "mac.txt"), 0600u);
    EXPECT_EQ(driver.quit(), 0);
}

}  // namespace
}  // namespace tavik::test
