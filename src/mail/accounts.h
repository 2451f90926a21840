#pragma once

#include "base/clock.h"
#include "mail/imap/session.h"
#include "mail/mail_store.h"
#include "store/settings.h"
#include "vault/access_chain.h"
#include "vault/credential_rows.h"
#include "vault/credentials.h"

namespace tavik::mail {

struct CreateMailAccountInput {
    std::string email;
    std::optional<std::string> display_name;
    std::string auth_code;
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    std::optional<bool> use_ssl;
    std::optional<std::string> signature;
};
TAVIK_CAMEL_RECORD(CreateMailAccountInput, email, display_name, auth_code, imap_host, imap_port, smtp_host, smtp_port,
                   use_ssl, signature)

/// There is no address: an account's never changes.
struct UpdateMailAccountInput {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<std::string> auth_code;
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    std::optional<bool> use_ssl;
    std::optional<bool> enabled;
    std::optional<std::string> signature;
};
TAVIK_CAMEL_RECORD(UpdateMailAccountInput, id, display_name, auth_code, imap_host, imap_port, smtp_host, smtp_port,
                   use_ssl, enabled, signature)

struct TestMailConfigInput {
    std::string email;
    std::string auth_code;
    std::string imap_host;
    uint16_t imap_port = 0;
};
TAVIK_CAMEL_RECORD(TestMailConfigInput, email, auth_code, imap_host, imap_port)

inline constexpr std::string_view default_account_setting = "mail_default_account_id";

/// "mail_" and the address with letters and digits kept (in lower case) and everything else as "_", at most 64 bytes.
/// Two addresses that differ only in case, or in "." against "_", share a name, so they can't both be added.
std::string mail_credential_name(std::string_view email);

/// Password-style accounts: the row, and the vault credential that holds the authorisation code.
class MailAccounts {
public:
    MailAccounts(const MailStore& store, vault::Credentials& credentials, store::Settings& settings, const Clock& clock,
                 const net::Dialer& dialer, ImapOptions options = {})
        : store_(store),
          credentials_(credentials),
          settings_(settings),
          clock_(clock),
          dialer_(dialer),
          options_(options) {}

    Result<MailAccount> add(const CreateMailAccountInput& input) const;
    Result<MailAccount> update(const UpdateMailAccountInput& input) const;
    /// The account's cached messages and scheduled sends go with it.
    Status remove(std::string_view id) const;
    /// None also when the setting names an account that is gone.
    Result<std::optional<std::string>> default_account() const;
    Status set_default_account(const std::optional<std::string>& id) const;
    /// Logs in with what the user typed and opens the inbox; nothing is stored.
    Status test_config(const TestMailConfigInput& input, std::stop_token stop) const;

private:
    const MailStore& store_;
    vault::Credentials& credentials_;
    store::Settings& settings_;
    const Clock& clock_;
    const net::Dialer& dialer_;
    const ImapOptions options_;
};

/// Whether a call may see the account: a token whose credential list leaves out the account's credential does not.
bool account_visible_to(const vault::CredentialRows& rows, const vault::CallAccess& access, const MailAccount& account);
/// As `account_visible_to`, and the account's credential also lets `capability` use it.
bool account_usable_by(const vault::CredentialRows& rows, const vault::CallAccess& access, std::string_view capability,
                       const MailAccount& account);

/// The account a mail tool works on: the one named (in any letter case), else the default, else the only one.
/// Accounts whose credential the caller may not see don't exist for it.
Result<MailAccount> choose_mail_account(const MailStore& store, const store::Settings& settings,
                                        const std::optional<std::string>& account_email,
                                        const std::function<bool(const MailAccount&)>& visible);

}  // namespace tavik::mail
