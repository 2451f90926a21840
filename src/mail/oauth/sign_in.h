#pragma once

#include <stop_token>

#include "base/files.h"
#include "mail/mail_store.h"
#include "mail/oauth/tokens.h"
#include "platform/opener.h"

// The interactive OAuth sign-in of the provider's consumer mail accounts: the user's own browser, PKCE, and a
// one-shot callback server on loopback that takes the redirect.
namespace tavik::mail {

struct PkcePair {
    std::string verifier;   ///< 43 characters: 32 random bytes, URL-safe base64 without padding.
    std::string challenge;  ///< The same encoding of the verifier's SHA-256 (S256).
};
PkcePair make_pkce_pair();
/// 22 characters: 16 random bytes, URL-safe base64 without padding. New for every sign-in.
std::string make_oauth_state();

/// The address's domain is one of the provider's personal mail domains, in any letter case; nothing is trimmed.
bool is_microsoft_consumer_domain(std::string_view address);

/// The `common` tenant's authorize endpoint with the parameters in their order.
std::string authorize_url(const net::ServiceAddresses& services, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view challenge,
                          std::string_view login_hint);

/// The query pairs of a redirect that the sign-in reads; a later one replaces an earlier.
struct OauthCallback {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};
/// From the request target of the first line; none for a request that can't be read.
std::optional<OauthCallback> read_oauth_callback(std::string_view request);

/// Serves connections on `listener` until a redirect brings a code with the expected state (its code is returned),
/// an error, or a wrong state. Stray requests, such as a favicon, get "204 No Content"; a connection that sends
/// nothing usable is closed unanswered. A time-out is the caller's to word.
Result<std::string> await_oauth_callback(int listener, std::string_view expected_state, Duration patience,
                                         std::stop_token stop);

struct SignInOptions {
    Duration patience = 300s;
};

/// The sign-in's commands, and the browser sequence they share.
class OauthSignIn {
public:
    OauthSignIn(const MailLogin& login, const MailStore& store, platform::Opener& opener, SignInOptions options = {})
        : login_(login), store_(store), opener_(opener), options_(options) {}

    /// Opens the authorize page in the browser, waits for the redirect and exchanges its code.
    Result<OauthTokens> authorize_with_browser(std::string_view client_id, std::string_view login_hint,
                                               std::stop_token stop) const;
    Result<OauthTokens> exchange_authorization_code(std::string_view client_id, std::string_view code,
                                                    std::string_view verifier, std::string_view redirect_uri,
                                                    std::stop_token stop) const;

    /// A new account with a `mail_oauth` credential; nothing is left behind when a step fails.
    Result<MailAccount> mail_oauth_add_account(std::string_view email, std::optional<std::string> display_name,
                                               std::stop_token stop) const;
    /// New tokens for an account; its credential becomes `mail_oauth` whatever it was before.
    Status mail_oauth_reauthorize(std::string_view account_id, std::stop_token stop) const;

private:
    const MailLogin& login_;
    const MailStore& store_;
    platform::Opener& opener_;
    const SignInOptions options_;
};

}  // namespace tavik::mail
