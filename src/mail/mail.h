#pragma once

#include "commands/command_table.h"
#include "mail/accounts.h"
#include "mail/operations.h"
#include "mail/poller.h"
#include "mail/tools.h"
#include "net/service_addresses.h"
#include "vault/encryption_service.h"

namespace tavik::mail {

/// What the mail client stands on.
struct MailNeeds {
    store::Database& db;
    store::Settings& settings;
    vault::Credentials& credentials;
    const vault::CredentialRows& credential_rows;
    MailSecrets secrets;
    const net::Dialer& dialer;
    const net::HttpClient& http;
    const net::ServiceAddresses& services;
    const desktop::InterfaceSettings& interface_settings;
    const Events& events;
    MailNotify notify;
    const Clock& clock;
    TaskPool& pool;
    ImapOptions imap = {};
    net::Resolver resolve = net::resolve_host;
};

/// The mail client: accounts, the cache of headers and bodies, the operations on the server, automatic fetching and
/// the tools that read the cache.
class Mail {
public:
    explicit Mail(MailNeeds needs);

    void register_commands(CommandTable& table);
    void start(Scheduler& scheduler) { poller_.start(scheduler); }
    std::vector<gate::Builtin> tools() const { return mail_cache_tools(tool_frame_); }

    const MailStore& store() const { return store_; }
    const MailPoller& poller() const { return poller_; }

private:
    MailNeeds needs_;
    const MailStore store_;
    const FolderSync sync_;
    const MailServer server_;
    const FlagPushes pushes_;
    const RemoteImages images_;
    const MessageReader reader_;
    const MessageOperations operations_;
    const MailAccounts accounts_;
    MailPoller poller_;
    const MailToolFrame tool_frame_;
};

}  // namespace tavik::mail
