/*
 * Drives the gate with a template tool that sends HTTP requests, a builtin tool whose enabled flag
 * follows the credentials in the vault, and the audit export. The fixture stores one http_api
 * credential and makes a local test server the proxy, so that a request to the template's address
 * ends there. The tests create, change and remove capabilities or credentials, then judge by the
 * tool's answer, the requests the server saw, the builtin's row and the audit rows.
 */
#include "base/files.h"
#include "base/text.h"
#include "gate/audit/audit_export.h"
#include "gate/test_gate.h"
#include "support/http_server.h"
#include "support/thread_time.h"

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
        // The vault holds an http_api credential and no gitlab_token at this point, so the builtin
        // starts switched off.
        install({{.name = "gitlab_whoami", .credential_kind = CredentialKind::GitlabToken}});
    }

    // A call with id 7 asks for /users/7 with the value of api_key in the query; user.phone is the
    // field of the answer that has to be hidden.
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

    // Looks the row up anew each time, so a check made after a change does not judge a stale copy.
    Capability builtin() const { return *must(gate.store.select_by_name("gitlab_whoami")); }

    test::HttpServer server;
};

TEST_F(Capabilities, ATemplateSendsTheSecretAndShowsNeitherItNorTheRedactedFields) {
    must(gate.capabilities.create(lookup()));
    // The server echoes the secret in a field that redact_paths does not name, so it has to be
    // masked by its value.
    server.on("GET", "/users/7", Reply::json({{"user", {{"name", "Ada"}, {"phone", "555-0100"}}}, {"echo", secret}}));

    const auto text = answer("lookup", {{"id", 7}});

    EXPECT_EQ(server.last_request().parameter("key"), secret);
    EXPECT_THAT(text, HasSubstr("Ada"));
    // The answer and the audit rows are joined into one text, so a leak into either fails the
    // check.
    EXPECT_THAT(text + dump_json(to_json(audit_rows())), Not(AnyOf(HasSubstr(secret), HasSubstr("555-0100"))));
}

TEST_F(Capabilities, ATemplatesBrokenAnswerIsAFailure) {
    must(gate.capabilities.create(lookup()));
    server.on("GET", "/users/7", Reply{.body = "0123456789"}.cut_after(4));
    EXPECT_FALSE(call("lookup", {{"id", 7}}));
    // The body broke off after 4 of its 10 bytes, and the single request shows that the call was
    // not sent again.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Capabilities, AChangeToATemplateHoldsFromTheNextCall) {
    const auto id = must(gate.capabilities.create(lookup())).id;
    EXPECT_FALSE(gate.capabilities.create(lookup())) << "the name is taken";

    auto guarded = lookup();
    guarded.require_confirm = true;
    must(gate.capabilities.update(id, guarded));
    (void)call("lookup", {{"id", 7}});
    // The template asked nobody before the update; one prompt shows that the new setting was read
    // at this call.
    EXPECT_EQ(user.asked.get().size(), 1u);

    EXPECT_TRUE(must(gate.capabilities.remove(id)));
    EXPECT_THAT(answer("lookup", {{"id", 7}}), HasSubstr("不存在"));
    // The one request came from the confirmed call, so the call after the removal sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Capabilities, ABuiltinFollowsTheVaultsKindsUntilPinnedAndCannotBeEdited) {
    EXPECT_FALSE(builtin().enabled);
    add_credential("lab", CredentialKind::GitlabToken, "glpat-0123456789");
    EXPECT_TRUE(builtin().enabled);

    // Toggling by hand pins the builtin: the second GitLab token no longer switches it on.
    // Unpinning applies the vault's state at once, without waiting for another credential to
    // change.
    must(gate.capabilities.toggle(builtin().id, false));
    add_credential("lab_two", CredentialKind::GitlabToken, "glpat-9876543210");
    EXPECT_FALSE(builtin().enabled);
    must(gate.capabilities.unpin(builtin().id));
    EXPECT_TRUE(builtin().enabled);

    EXPECT_FALSE(gate.capabilities.update(builtin().id, lookup()));
    EXPECT_FALSE(gate.capabilities.remove(builtin().id));
}

// Deleting, and changing a credential's kind, count as much as creating: the tool is on exactly while its kind is
// there.
TEST_F(Capabilities, ABuiltinFollowsDeletesAndChangesOfKind) {
    const auto lab = add_credential("lab", CredentialKind::GitlabToken, "glpat-0123456789");
    const auto other = add_credential("lab_two", CredentialKind::GitlabToken, "glpat-9876543210");
    must(vault->credentials.remove(other.id));
    EXPECT_TRUE(builtin().enabled) << "one is left";
    must(vault->credentials.update(lab.id, {.kind = CredentialKind::Custom}));
    EXPECT_FALSE(builtin().enabled) << "its kind went with the change";
    must(vault->credentials.update(lab.id, {.kind = CredentialKind::GitlabToken}));
    EXPECT_TRUE(builtin().enabled);
    must(vault->credentials.remove(lab.id));
    EXPECT_FALSE(builtin().enabled);
}

/// The middle of the times, in microseconds of this thread's processor time, that `count` new credentials of a kind
/// the vault holds took each. The create runs on this thread; from its start to its end a busy machine also gave other
/// programs their turns, and the commit waited on the disk for its sync, which is the same beside few or many.
double microseconds_per_create(test::TestVault& vault, std::string_view prefix, int count) {
    std::vector<double> times;
    for (int index = 0; index < count; ++index) {
        const auto start = test::thread_milliseconds();
        vault.add_credential(fmt::format("{}_{}", prefix, index), CredentialKind::HttpApi, "value-of-a-new-one");
        times.push_back((test::thread_milliseconds() - start) * 1e3);
    }
    // Puts the middle value in its sorted place without sorting the rest; for 300 times that is
    // index 150. Unlike a mean, it is hardly moved by a few slow creates.
    std::ranges::nth_element(times, times.begin() + count / 2);
    return times[count / 2];
}

// A credential of a kind that is there already changes nothing the gate switches: no look at the vault's kinds, and
// so no cost that grows with the vault. The import and the sync go the same way.
TEST_F(Capabilities, MakingACredentialCostsTheSameInAFullVaultAsInAnEmptyOne) {
    constexpr int filled = 30'000;
    constexpr int measured = 300;
    int kind_changes = 0;
    const auto listening = vault->credentials.kinds_changed.connect([&] { ++kind_changes; });
    const auto few = microseconds_per_create(*this, "few", measured);
    EXPECT_EQ(kind_changes, 0) << "the vault held an http_api credential from the start";

    constexpr std::array kinds = {CredentialKind::GithubToken, CredentialKind::GiteeToken, CredentialKind::HttpApi,
                                  CredentialKind::MailAuthcode, CredentialKind::Custom};
    // The whole fill is one transaction under a key fetched once. A create that fails leaves
    // through TRY, and must then fails the test.
    must([&] {
        const auto key = vault->encryption.vault_key();
        return vault->db.transaction([&]() -> Status {
            for (int index = 0; index < filled; ++index) {
                TRY(vault->credentials.create(key, {.name = fmt::format("filler_{}", index),
                                                    .kind = kinds[index % kinds.size()],
                                                    .value = Secret(fmt::format("filler-value-{}", index))}));
            }
            return {};
        });
    }());
    // Raised by hand after the transaction, so that listeners look at the filled vault. The count
    // goes back to 0 afterwards, which leaves just the measured creates to be counted.
    vault->credentials.kinds_changed.emit();
    kind_changes = 0;
    const auto many = microseconds_per_create(*this, "many", measured);
    std::cout << fmt::format(
        "a new credential took {:.0f} µs of processor time beside {} others and {:.0f} µs beside {} (×{:.2f})\n", few,
        measured, many, filled + measured, many / few);
    EXPECT_EQ(kind_changes, 0);
    // The vault went from some 300 credentials to over 30,000. A cost in step with its size would
    // grow about a hundredfold, so a bound of three leaves room for noise and still catches it.
    EXPECT_LT(many, few * 3);
}

TEST_F(Capabilities, ACallersNameIsNoFormulaInTheCsvAndExactInTheJson) {
    // The row is written straight to the audit log, with a caller that a spreadsheet would take
    // for a formula because of its leading equals sign.
    vault->audit.record({.capability_name = "lookup", .caller = "=cmd|'/c calc'!A1"});
    const auto csv = home / "audit.csv";
    const auto json = home / "audit.json";

    must(export_audit_csv(gate.audit, {.capability_name = "lookup"}, csv));
    EXPECT_EQ(must(export_audit_json(gate.audit, {.capability_name = "lookup"}, json)).rows, 1u);

    // The apostrophe in front makes a spreadsheet treat the cell as text; the JSON has to keep the
    // name as it was recorded.
    EXPECT_THAT(must(read_file(csv)), HasSubstr("'=cmd|"));
    EXPECT_THAT(must(read_file(json)), HasSubstr("\"=cmd|"));
}

}  // namespace
}  // namespace tavik::gate
