#pragma once

#include "base/record.h"
#include "mail/auth.h"
#include "mail/oauth/form.h"
#include "net/http_client.h"
#include "net/service_addresses.h"
#include "store/settings.h"
#include "vault/access_chain.h"
#include "vault/credentials.h"
#include "vault/user_access.h"

// The login secret of a mail account: its stored authorisation code, or an OAuth access token that is renewed
// through the identity platform's token endpoint when it is about to run out.
namespace tavik::mail {

/// The value of a `mail_oauth` credential.
struct OauthTokens {
    std::string provider = "microsoft";
    std::string refresh_token;
    std::string access_token;
    int64_t expires_at = 0;
    std::optional<std::string> email;
};
TAVIK_RECORD(OauthTokens, provider, refresh_token, access_token, expires_at, email)

/// Refuses another provider than ours, and a missing field but `email`.
Result<OauthTokens> read_oauth_tokens(std::string_view text);
std::string serialize_oauth_tokens(const OauthTokens& tokens);

/// "mail_" and the address in lower-case letters and digits, everything else "_", at most 64 bytes.
std::string oauth_credential_name(std::string_view address);

/// The address in an ID token's payload (`email`, `preferred_username` or `upn`, whichever first holds an "@").
/// The signature is not checked: the token comes straight from the token endpoint over TLS.
std::optional<std::string> id_token_email(std::string_view id_token);

struct MailLoginParts {
    const vault::CredentialRows& rows;
    const vault::UserAccess& access;
    vault::Credentials& credentials;
    const store::Settings& settings;
    const net::HttpClient& http;
    const net::ServiceAddresses& services;
    const Clock& clock;
    /// Tools get a secret only through it.
    const vault::AccessChain& chain;
};

/// An account's login secret as one tool call got it, and the credential that holds it.
struct CallLogin {
    MailAuth auth;
    std::string credential_name;
};

class MailLogin {
public:
    static constexpr int64_t refresh_margin = 120;
    static constexpr int64_t default_lifetime = 3600;

    explicit MailLogin(MailLoginParts parts) : parts_(parts) {}

    /// Blocks while it renews a token: call it on a worker, never on the desktop's loop. For the background work and
    /// the pages, whose bag takes every secret used, so that what a server repeats of one is masked.
    Result<MailAuth> oauth_access_token(const MailAccount& account) const;
    /// The same for one tool call: the credential is resolved through the call's access chain, so the token's scope
    /// and the credential's own list of allowed tools apply, and its secrets join the call's.
    Result<CallLogin> call_access_token(const MailAccount& account, vault::CallAccess& access,
                                        std::string_view capability) const;
    /// The checks of `call_access_token` without the use, for judging a call before anyone is asked.
    Status check_call_access(const MailAccount& account, const vault::CallAccess& access,
                             std::string_view capability) const;
    /// The setting `mail_oauth_client_id`, trimmed. There is no registered client of our own to fall back on.
    Result<std::string> oauth_client_id() const;
    /// POSTs the form to the token endpoint. A missing refresh token in the answer falls back to `fallback`.
    Result<OauthTokens> oauth_token_request(const FormFields& form, const std::optional<std::string>& fallback,
                                            std::stop_token stop = {}) const;

    MailSecrets secrets() const {
        return [this](const MailAccount& account) { return oauth_access_token(account); };
    }
    /// Masks what servers and the token endpoint say outside a call, with every secret that the background used.
    const Quoter& background_quoter() const { return background_; }
    const MailLoginParts& parts() const { return parts_; }

private:
    /// The stored credential of an account, or why there is none.
    Result<vault::CredentialMeta> credential_of(const MailAccount& account) const;
    /// The login secret in an opened credential, renewed when it is an OAuth token about to run out. What it derives
    /// joins `bag`.
    Result<MailAuth> login_secret(const MailAccount& account, vault::OpenCredential opened,
                                  vault::RedactionBag& bag) const;

    MailLoginParts parts_;
    mutable vault::RedactionBag background_;
};

}  // namespace tavik::mail
