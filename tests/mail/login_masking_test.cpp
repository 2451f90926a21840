/*
 * Checks that a server's refusal can be quoted without giving away the login. Each sample repeats
 * the secret in one form in which it can be sent: escaped in quotes, inside base64 or as a bearer
 * token. All are masked under both kinds of login.
 */
#include "base/encoding.h"
#include "mail/auth.h"

namespace tavik::mail {
namespace {

// A server that repeats what it was sent puts the login into its refusal, which is quoted in errors and logs.
TEST(WithoutLogin, MasksEveryFormInWhichTheLoginWentOut) {
    const std::string secret = R"(s3cret"pass\word)";
    const std::string address = "me@mail.test";
    const std::vector<std::string> refusals = {
        "NO a3 LOGIN \"me@mail.test\" " + std::string(R"("s3cret\"pass\\word")"),
        "535 5.7.8 AUTH PLAIN " + base64_encode(std::string("\0me@mail.test\0", 14) + secret),
        "535 5.7.8 " + base64_encode(secret),
        "NO AUTHENTICATE XOAUTH2 " + base64_encode("user=me@mail.test\x01"
                                                   "auth=Bearer " +
                                                   secret + "\x01\x01"),
        "NO auth=Bearer " + secret,
    };
    for (const auto kind : {MailAuth::Kind::AuthCode, MailAuth::Kind::AccessToken}) {
        for (const auto& refusal : refusals) {
            const auto masked = without_login(refusal, address, {kind, Secret(secret)});
            EXPECT_EQ(masked.find("s3cret"), std::string::npos) << masked;
            // The last word of each refusal is the login as it was sent. In base64 it doesn't
            // contain "s3cret", so the check above would miss it.
            EXPECT_EQ(masked.find(refusal.substr(refusal.rfind(' ') + 1)), std::string::npos) << masked;
            EXPECT_NE(masked.find("●"), std::string::npos) << masked;
        }
    }
    // A refusal that repeats nothing must come through unchanged.
    EXPECT_EQ(without_login("535 5.7.8 bad credentials", address, {MailAuth::Kind::AuthCode, Secret(secret)}),
              "535 5.7.8 bad credentials");
}

}  // namespace
}  // namespace tavik::mail
