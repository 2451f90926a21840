#pragma once

#include "gate/tool.h"
#include "mail/mail_store.h"
#include "store/settings.h"
#include "vault/credential_rows.h"

namespace tavik::mail {

/// What the mail tools read: the local cache only, never a server.
struct MailToolFrame {
    const MailStore& store;
    const store::Settings& settings;
    const vault::CredentialRows& credentials;
};

/// list_mail, search_mail and read_mail.
std::vector<gate::Builtin> mail_cache_tools(const MailToolFrame& frame);

}  // namespace tavik::mail
