#include "base/files.h"
#include "gate/audit/audit_export.h"
#include "gate/test_gate.h"
#include "support/http_server.h"

namespace tavik::gate {
namespace {

using test::CredentialKind;
using test::must;
using test::Reply;
using testing::HasSubstr;

constexpr const char* secret = "sk-live-0123456789abcdef";

class Capabilities : public testing::Test, public test::TestGate {
protected:
    Capabilities() {
        add_credential("api_key", CredentialKind::HttpApi, secret);
        use_proxy(server.url());
        install({{.name = "gitlab_whoami", .credential_kind = CredentialKind::GitlabToken}});
    }

    CreateCapabilityInput lookup() const {
        return {.name = "lookup",
                .description = "Looks a user up",
                .input_schema = R"({"type":"object"})",
                .config = to_json(HttpTemplateConfig{.method = "GET",
                                                     .url = "http://93.184.216.34/users/{{params.id}}?key={{secret}}",
                                                     .redact_paths = {"user.phone"},
                                                     .secret_ref = "api_key"}),
                .secret_refs = {"api_key"}};
    }

    Capability builtin() const { return *must(gate.store.select_by_name("gitlab_whoami")); }

    test::HttpServer server;
};

TEST_F(Capabilities, ATemplateSendsTheSecretAndShowsNeitherItNorTheRedactedFields) {
    must(gate.capabilities.create(lookup()));
    server.on("GET", "/users/7", Reply::json({{"user", {{"name", "Ada"}, {"phone", "555-0100"}}}, {"echo", secret}}));

    const auto text = answer("lookup", {{"id", 7}});

    EXPECT_EQ(server.last_request().parameter("key"), secret);
    EXPECT_THAT(text, HasSubstr("Ada"));
    EXPECT_THAT(text + dump_json(to_json(audit_rows())), Not(AnyOf(HasSubstr(secret), HasSubstr("555-0100"))));
}

TEST_F(Capabilities, ATemplatesBrokenAnswerIsAFailure) {
    must(gate.capabilities.create(lookup()));
    server.on("GET", "/users/7", Reply{.body = "0123456789"}.cut_after(4));
    EXPECT_FALSE(call("lookup", {{"id", 7}}));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Capabilities, AChangeToATemplateHoldsFromTheNextCall) {
    const auto id = must(gate.capabilities.create(lookup())).id;
    EXPECT_FALSE(gate.capabilities.create(lookup())) << "the name is taken";

    auto guarded = lookup();
    guarded.require_confirm = true;
    must(gate.capabilities.update(id, guarded));
    (void)call("lookup", {{"id", 7}});
    EXPECT_EQ(user.asked.get().size(), 1u);

    EXPECT_TRUE(must(gate.capabilities.remove(id)));
    EXPECT_THAT(answer("lookup", {{"id", 7}}), HasSubstr("不存在"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Capabilities, ABuiltinFollowsTheVaultsKindsUntilPinnedAndCannotBeEdited) {
    EXPECT_FALSE(builtin().enabled);
    add_credential("lab", CredentialKind::GitlabToken, "glpat-0123456789");
    EXPECT_TRUE(builtin().enabled);

    must(gate.capabilities.toggle(builtin().id, false));
    add_credential("lab_two", CredentialKind::GitlabToken, "glpat-9876543210");
    EXPECT_FALSE(builtin().enabled);
    must(gate.capabilities.unpin(builtin().id));
    EXPECT_TRUE(builtin().enabled);

    EXPECT_FALSE(gate.capabilities.update(builtin().id, lookup()));
    EXPECT_FALSE(gate.capabilities.remove(builtin().id));
}

TEST_F(Capabilities, ACallersNameIsNoFormulaInTheCsvAndExactInTheJson) {
    vault->audit.record({.capability_name = "lookup", .caller = "=cmd|'/c calc'!A1"});
    const auto csv = home / "audit.csv";
    const auto json = home / "audit.json";

    must(export_audit_csv(gate.audit, {.capability_name = "lookup"}, csv));
    EXPECT_EQ(must(export_audit_json(gate.audit, {.capability_name = "lookup"}, json)).rows, 1u);

    EXPECT_THAT(must(read_file(csv)), HasSubstr("'=cmd|"));
    EXPECT_THAT(must(read_file(json)), HasSubstr("\"=cmd|"));
}

}  // namespace
}  // namespace tavik::gate
