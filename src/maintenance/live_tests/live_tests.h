#pragma once

#include <map>

#include "maintenance/live_tests/probe.h"
#include "vault/credential_rows.h"
#include "vault/encryption_service.h"

namespace tavik::maintenance {

/// Tells whether a credential still works. Whatever goes wrong with the service is an outcome, not an error.
/// A test is no use of the credential and leaves no audit row.
class LiveTests {
public:
    LiveTests(store::Database& db, const vault::EncryptionService& encryption, const net::HttpClient& http,
              net::ServiceAddresses services, const Clock& clock);

    /// For a feature that brings its own kind of service; call it before the first test.
    void set_probe(vault::CredentialKind kind, Probe probe) { probes_[kind] = std::move(probe); }

    /// A forge that accepts the token may also correct the credential's account.
    Result<TestOutcome> test_stored(std::string_view id, std::stop_token stop);
    /// Secrets that the draft leaves blank come from the credential being edited.
    Result<TestOutcome> test_draft(vault::CredentialKind kind, const Secret& value,
                                   const std::optional<std::string>& edited_id, std::stop_token stop) const;

private:
    TestOutcome run_credential_test(vault::CredentialKind kind, const Secret& value, std::stop_token stop) const;
    Result<Secret> resolve_draft_value(vault::CredentialKind kind, const Secret& value,
                                       const std::optional<std::string>& edited_id) const;
    void correct_account_from_login(const vault::CredentialMeta& credential, const TestOutcome& outcome);

    store::Database& db_;
    const vault::CredentialRows rows_;
    const vault::EncryptionService& encryption_;
    const net::HttpClient& http_;
    const net::ServiceAddresses services_;
    const Clock& clock_;
    std::map<vault::CredentialKind, Probe> probes_;
};

}  // namespace tavik::maintenance
