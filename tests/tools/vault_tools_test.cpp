#include "gate/test_gate.h"
#include "tools/credentials/health.h"
#include "tools/credentials/passwords.h"
#include "tools/credentials/viewer.h"
#include "tools/inspection/inspection.h"

namespace tavik::tools {
namespace {

using test::CredentialKind;
using test::must;
using testing::HasSubstr;

const std::string password = "correct-horse-battery-staple";
/// The seed of RFC 6238's test vectors.
const std::string seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class VaultTools : public testing::Test, public test::TestGate {
protected:
    VaultTools() {
        const auto notes = std::string(45, '.') + password;
        add_credential("bank", CredentialKind::GenericPassword,
                       dump_json({{"password", password}, {"totp_secret", seed}, {"notes", notes}}));
        add_credential("deploy", CredentialKind::GithubToken, "ghp_0123456789abcdefghij");

        for (const auto& family :
             {credential_inspection_tools(inspection), capability_inspection_tools(inspection),
              audit_inspection_tools(inspection), password_tools(passwords), credential_health_tools(review),
              std::vector{credential_show(vault->rows, viewer)}}) {
            all.insert(all.end(), family.begin(), family.end());
        }
        install(all);
    }

    /// Calls every tool with whatever it might want, and returns all that the agent gets to see.
    std::string everything_said(const std::string& name, const Json& number) {
        Json args = {{"name", name}, {"credential_name", name}, {"keyword", "a"}};
        for (const auto* key : {"limit", "offset", "days", "within_days", "top_n"}) args[key] = number;
        std::string said;
        for (const auto& tool : all) {
            const auto output = call(tool.name, args);
            said += output ? output->text + dump_json(output->structured.value_or(Json())) : output.error().message();
        }
        return said;
    }

    test::HeadlessPlatform screen;
    desktop::SecretClipboard clipboard{screen.clipboard, scheduler};
    const Inspection inspection{vault->rows, gate.store, gate.executors, gate.audit, clock};
    const Passwords passwords{vault->rows, vault->access, clipboard, clock};
    const CredentialReview review{vault->rows, gate.audit, clock};
    CredentialViewer viewer{screen.windows, events, clock};
    std::vector<gate::Builtin> all;
};

TEST_F(VaultTools, NoToolShowsAValueOrAPieceOfOne) {
    const auto said = everything_said("bank", nullptr) + everything_said("deploy", nullptr);
    EXPECT_THAT(said, HasSubstr("notes=..."));
    EXPECT_THAT(said, Not(AnyOf(HasSubstr("correct-horse"), HasSubstr(seed), HasSubstr("0123456789"))));
    EXPECT_THAT(answer("password_search", {{"keyword", "correct-ho"}}), HasSubstr(" 0 条"));
}

TEST_F(VaultTools, AScopedTokenLearnsOfNoOtherCredential) {
    vault->audit.record({.capability_name = "totp_generate", .credential_names = {"bank"}, .token_name = "other"});
    visible_credentials = {{"deploy"}};
    EXPECT_THAT(everything_said("deploy", nullptr), AllOf(HasSubstr("deploy"), Not(HasSubstr("bank"))));
    EXPECT_FALSE(call("totp_generate", {{"credential_name", "bank"}}));
}

TEST_F(VaultTools, HugeNumbersSaturate) {
    must(vault->credentials.create({.name = "lease",
                                    .kind = CredentialKind::Custom,
                                    .value = Secret("some value"),
                                    .expires_at = clock.unix_seconds() + 86400}));
    for (const Json& number : {Json(INT64_MAX), Json(INT64_MIN), Json(UINT64_MAX)}) everything_said("lease", number);
    EXPECT_THAT(answer("list_expiring_credentials", {{"within_days", INT64_MAX}}), HasSubstr("lease"));
}

TEST_F(VaultTools, TheCodeIsTheStandardsAndABadSeedIsNotQuoted) {
    clock.set_unix_seconds(59);
    EXPECT_THAT(answer("totp_generate", {{"credential_name", "bank"}}), HasSubstr("287082"));

    add_credential("broken", CredentialKind::GenericPassword, R"({"password":"x","totp_secret":"1!8!"})");
    const auto failure = call("totp_generate", {{"credential_name", "broken"}});
    ASSERT_FALSE(failure);
    EXPECT_THAT(failure.error().message(), Not(HasSubstr("1!8!")));
}

TEST_F(VaultTools, ACopiedPasswordLeavesTheClipboardAgain) {
    must(call("password_copy_to_clipboard", {{"credential_name", "bank"}, {"auto_clear_secs", 9999}}));
    EXPECT_EQ(screen.clipboard.text.get(), password);
    clock.advance(30s);
    scheduler.settle();
    EXPECT_EQ(screen.clipboard.text.get(), "");
}

TEST_F(VaultTools, TheViewerOpensOnceAndShowsNothingWhileLocked) {
    must(call("credential_show", {{"names", {"bank"}}}));
    must(call("credential_show", {{"names", {"deploy"}}}));

    EXPECT_EQ(screen.windows.labels().size(), 1u);
    EXPECT_EQ(viewer.snapshot(false).entries.size(), 2u);
    EXPECT_THAT(dump_json(to_json(viewer.snapshot(true))), Not(HasSubstr("bank")));
}

}  // namespace
}  // namespace tavik::tools
