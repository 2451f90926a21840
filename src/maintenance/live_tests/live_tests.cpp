#include "maintenance/live_tests/live_tests.h"

#include "base/log.h"
#include "base/text.h"
#include "maintenance/live_tests/forge_probes.h"
#include "maintenance/live_tests/registry_probes.h"
#include "vault/http_auth.h"
#include "vault/redaction.h"
#include "vault/secret_members.h"

namespace tavik::maintenance {
namespace {

using Kind = vault::CredentialKind;

constexpr Logger logger{"tavik_lib::services::vault::testing"};
constexpr Kind forge_kinds[] = {Kind::GithubToken, Kind::GiteeToken, Kind::GitcodeToken, Kind::GitlabToken};

Result<TestOutcome> check_http_auth(const ProbeContext&, const Secret& value) {
    const auto profile = TRY(vault::parse_http_auth_profile(value));
    return TestOutcome{
        .ok = true,
        .summary = fmt::format("配置有效：{} 个字段，注入方式 {}（未发起网络请求，实际可用性请在调用中验证）",
                               profile.fields.size(), vault::describe_auth_injection(profile.inject))};
}

/// Elsewhere than on GitHub the account may well be a mail address or an organisation, so it is only completed.
bool login_replaces_account(const vault::CredentialMeta& credential, std::string_view login) {
    const auto account = non_blank(credential.account).value_or("");
    if (equals_ignoring_ascii_case(account, login)) return false;
    return credential.kind == Kind::GithubToken || ascii_lower(login).starts_with(ascii_lower(account));
}

}  // namespace

LiveTests::LiveTests(store::Database& db, const vault::EncryptionService& encryption, const net::HttpClient& http,
                     net::ServiceAddresses services, const Clock& clock)
    : db_(db),
      rows_(db),
      encryption_(encryption),
      http_(http),
      services_(std::move(services)),
      clock_(clock),
      probes_{{Kind::GithubToken, probe_github_token},    {Kind::GiteeToken, probe_gitee_token},
              {Kind::GitcodeToken, probe_gitcode_token},  {Kind::GitlabToken, probe_gitlab_token},
              {Kind::HttpAuth, check_http_auth},          {Kind::MavenCentral, probe_maven_central},
              {Kind::CargoRegistry, probe_cargo_registry}} {}

Result<TestOutcome> LiveTests::test_stored(std::string_view id, std::stop_token stop) {
    std::optional key(encryption_.vault_key());
    const auto row = TRY(rows_.by_id(id));
    if (!row) return not_found("凭据 {} 不存在", id);
    if (row->is_expired(clock_.unix_seconds())) return TestOutcome{.summary = "凭据已过期，请先轮换"};
    const auto value = TRY(key->decrypt_credential_value(row->value));
    // A slow service must not hold up a rotation.
    key.reset();

    auto outcome = run_credential_test(row->kind, value, stop);
    correct_account_from_login(*row, outcome);
    return outcome;
}

Result<TestOutcome> LiveTests::test_draft(Kind kind, const Secret& value, const std::optional<std::string>& edited_id,
                                          std::stop_token stop) const {
    return run_credential_test(kind, TRY(resolve_draft_value(kind, value, edited_id)), stop);
}

TestOutcome LiveTests::run_credential_test(Kind kind, const Secret& value, std::stop_token stop) const {
    const auto probe = probes_.find(kind);
    if (probe == probes_.end()) return {.summary = "该类型暂不支持自动测试（请在能力中通过实际调用验证）"};

    vault::RedactionBag secrets;
    secrets.add_credential(kind, value);
    const auto started = clock_.uptime();
    auto outcome = probe->second({http_, services_, clock_, stop, secrets}, value);
    if (!outcome) outcome = TestOutcome{.summary = fmt::format("测试失败: {}", outcome.error())};
    if (outcome->latency_ms == 0) outcome->latency_ms = (clock_.uptime() - started).count();
    return *outcome;
}

Result<Secret> LiveTests::resolve_draft_value(Kind kind, const Secret& value,
                                              const std::optional<std::string>& edited_id) const {
    if (!edited_id || !vault::is_mergeable_kind(kind)) return value;
    const auto key = encryption_.vault_key();
    const auto row = TRY(rows_.by_id(*edited_id));
    if (!row || row->kind != kind) return value;
    return vault::merge_blank_secrets(kind, TRY(key.decrypt_credential_value(row->value)), value);
}

void LiveTests::correct_account_from_login(const vault::CredentialMeta& credential, const TestOutcome& outcome) {
    const auto login = non_blank(outcome.login);
    if (!outcome.ok || !login || !is_one_of(credential.kind, forge_kinds)) return;
    if (!login_replaces_account(credential, *login)) return;

    // The row was read before the request, and may have been edited or sealed with a new key since.
    const auto changed = db_.execute(R"sql(
        UPDATE vault_credentials SET account = ?2, updated_at = ?3
        WHERE id = ?1 AND account IS ?4 AND deleted_at IS NULL)sql",
                                     {credential.id, login, clock_.unix_seconds(), credential.account});
    if (!changed) return logger.warn("[vault] 凭据 {} 回写登录名失败：{}", credential.name, changed.error());
    if (*changed == 0) return;
    logger.info("[vault] 凭据 {} 的关联账号按平台登录名更正：{} → {}", credential.name,
                credential.account.value_or("(无)"), *login);
}

}  // namespace tavik::maintenance
