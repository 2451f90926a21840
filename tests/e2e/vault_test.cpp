/*
 * Runs the vault's commands through the whole program. One test stores a secret, kills the
 * program, searches its data folder for the secret and starts again over what was left; the other
 * sends broken requests and checks that the same process still answers.
 */
#include "base/encoding.h"
#include "base/text.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(Program, FindsItsSecretsAfterARestartAndNeverWritesThemInTheClear) {
    constexpr std::string_view secret = "correct-horse-battery-staple";
    const TempHome home;
    {
        Driver first(home);
        const auto id = first.add_credential("site", "generic_password", secret)["id"];
        // The new value begins with the old one, so a search for `secret` finds either of them in
        // the clear.
        first.call("vault_update_credential", {{"id", id}, {"input", {{"value", fmt::format("{}-2", secret)}}}});
        first.call("vault_rotate_master_key");
        // Killed, so that the journal is left behind to be searched too.
        first.kill();
    }
    for (const auto& entry : fs::recursive_directory_iterator(home.folders().app_data())) {
        EXPECT_EQ(mode_of(entry), entry.is_directory() ? 0700U : 0600U) << entry;
        if (entry.is_directory()) continue;
        const auto bytes = must(read_file(entry));
        EXPECT_FALSE(contains(bytes, secret) || contains(bytes, base64_encode(secret)) ||
                     contains(bytes, "vault_credentials"))
            << entry;
    }

    // Starts over the files of the killed run, so the rotated key and the credential must both be
    // readable from what had reached the disk.
    Driver second(home);
    EXPECT_EQ(second.call("vault_key_health")["state"], "healthy");
    EXPECT_EQ(second.call("vault_credential_edit_view", {{"name", "site"}})["secrets_set"], json(R"(["password"])"));
    EXPECT_EQ(second.quit(), 0);
}

TEST(Program, AnswersMalformedRequestsAndGoesOn) {
    const TempHome home;
    const Driver driver(home);
    // The arguments are pasted in unescaped, so a caller can break the request's JSON itself. The
    // request carries no id, so its answer is known as the next message with an error.
    const auto refusal_of = [&](std::string_view args) {
        driver.send_line(fmt::format(R"({{"invoke":"vault_create_credential","args":{}}})", args));
        return dump_json(driver.await([](const Json& message) { return has_member(message, "error"); })["error"]);
    };
    EXPECT_THAT(refusal_of(std::string(100'000, '[')), HasSubstr("recursion limit exceeded"));
    // The byte c3 opens a two-byte UTF-8 character, but a quote follows it.
    EXPECT_THAT(refusal_of("{\"input\":\"\xc3\"}"), HasSubstr("invalid unicode code point"));
    EXPECT_THAT(refusal_of(R"({"input":7})"),
                HasSubstr("invalid type: integer `7`, expected struct CreateCredentialInput"));
    // The empty list also shows that none of the refused requests created a credential.
    EXPECT_EQ(driver.call("vault_list_credentials"), Json::array());
}

}  // namespace
}  // namespace tavik::test
