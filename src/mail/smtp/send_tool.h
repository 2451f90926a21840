#pragma once

#include "gate/tool.h"
#include "mail/smtp/sender.h"
#include "store/settings.h"
#include "vault/credential_rows.h"

namespace tavik::mail {

/// The account a mail tool works on: the one named (in any letter case), else the default, else the only one.
/// A token whose credential list leaves out an account's credential does not see that account at all.
Result<MailAccount> choose_mail_account(const MailStore& store, const store::Settings& settings,
                                        const vault::CredentialRows& rows, const vault::CallAccess& access,
                                        const std::optional<std::string>& account_email);

/// The text of an account's signature: plain text, or the member "text" of a JSON object; none when blank.
std::optional<std::string> mail_signature_text(const std::optional<std::string>& signature);

struct SendTool {
    const MailStore& store;
    const store::Settings& settings;
    const vault::CredentialRows& rows;
    const MailSender& sender;
};

/// Asks the user before every call; no approval covers the next one.
gate::Builtin send_mail_tool(const SendTool& tool);

}  // namespace tavik::mail
