#pragma once

#include "gate/tool.h"
#include "mail/accounts.h"
#include "mail/oauth/tokens.h"
#include "mail/smtp/sender.h"
#include "store/settings.h"
#include "vault/credential_rows.h"

namespace tavik::mail {

/// The text of an account's signature: plain text, or the member "text" of a JSON object; none when blank.
std::optional<std::string> mail_signature_text(const std::optional<std::string>& signature);

struct SendTool {
    const MailStore& store;
    const store::Settings& settings;
    const vault::CredentialRows& rows;
    const MailSender& sender;
    /// The login secret comes through the call's access chain.
    const MailLogin& login;
};

/// Asks the user before every call; no approval covers the next one.
gate::Builtin send_mail_tool(const SendTool& tool);

}  // namespace tavik::mail
