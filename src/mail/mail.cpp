/*
 * Builds the mail parts from one MailNeeds and publishes them as named commands. The parts share
 * one store over the database, and those that talk to a mail server also get the dialer and the
 * IMAP options. A command's handler turns its arguments into a call on the part that does the
 * work, and returns that part's result or failure. Only folder synchronising adds a step of its
 * own here: a desktop notice when messages came in.
 */
#include "mail/mail.h"

#include "mail/autodiscover.h"

namespace tavik::mail {

using std::optional;
using std::string;

// The argument is moved into needs_, so every later initialiser reads needs_ and not the emptied
// parameter. C++ initialises members in the order the class declares them, whatever the order
// here: needs_ must be declared first, then store_, and each part before those that are handed it,
// as server_ and pushes_ are before reader_.
Mail::Mail(MailNeeds needs)
    : needs_(std::move(needs)),
      store_(needs_.db),
      sync_(store_, needs_.dialer, needs_.clock, needs_.secrets, needs_.imap),
      server_(store_, needs_.dialer, needs_.secrets, needs_.imap),
      pushes_(store_, server_, needs_.pool),
      images_(needs_.http, needs_.resolve),
      reader_(store_, server_, pushes_, images_),
      operations_(store_, server_, pushes_, sync_, needs_.pool),
      accounts_(store_, needs_.credentials, needs_.settings, needs_.clock, needs_.dialer, needs_.imap),
      poller_(store_, sync_, needs_.interface_settings, needs_.events, needs_.notify),
      tool_frame_{store_, needs_.settings, needs_.credential_rows} {}

// The handlers capture this, so the object must stay alive and in place for as long as the table
// can call them. The listed names follow the order of the lambda's parameters, which may be called
// something else ("accountId" is id); a stop token comes last and is not listed.
void Mail::register_commands(CommandTable& table) {
    table.async("mail_autodiscover", {"email"}, [this](string email, std::stop_token stop) {
        return autodiscover(needs_.http, needs_.services.mail_autoconfig, email, stop);
    });
    table.async("mail_test_config", {"input"},
                [this](TestMailConfigInput input, std::stop_token stop) { return accounts_.test_config(input, stop); });
    table.sync("mail_add_account", {"input"}, [this](CreateMailAccountInput input) { return accounts_.add(input); });
    table.sync("mail_list_accounts", {}, [this] { return store_.list_accounts(); });
    table.sync("mail_update_account", {"input"},
               [this](UpdateMailAccountInput input) { return accounts_.update(input); });
    // Removal yields no value of its own, so success is reported as true; a failure leaves through
    // TRY, and false is never returned.
    table.sync("mail_delete_account", {"accountId"}, [this](string id) -> Result<bool> {
        TRY(accounts_.remove(id));
        return true;
    });
    table.sync("mail_get_default_account", {}, [this] { return accounts_.default_account(); });
    table.sync("mail_set_default_account", {"accountId"},
               [this](optional<string> id) { return accounts_.set_default_account(id); });
    table.async("mail_test_connection", {"accountId"},
                [this](string id, std::stop_token stop) { return server_.test_connection(id, stop); });
    table.async("mail_has_folder", {"accountId", "folder"}, [this](string id, string folder, std::stop_token stop) {
        return server_.has_folder(id, folder, stop);
    });
    table.async("mail_save_draft", {"input"}, [this](SendMailInput input, std::stop_token stop) {
        return server_.save_draft(input, needs_.clock.unix_seconds(), stop);
    });

    // An absent limit is passed on as an empty optional, leaving the choice to sync_.
    table.async("mail_sync_folder", {"accountId", "folder", "limit"},
                [this](string id, string folder, optional<uint32_t> limit, std::stop_token stop) -> Result<int64_t> {
                    const auto found = TRY(sync_.sync(id, folder, limit, stop));
                    // With a count of 3 one notice says "收到 3 封新邮件" and the command returns 3;
                    // with 0 it returns 0 silently. A failed sync has already left through TRY.
                    if (found.count > 0) {
                        const auto text = fmt::format("收到 {} 封新邮件", found.count);
                        needs_.notify({.text = text,
                                       .lock_text = text,
                                       .route = "/mail",
                                       .key = "mail",
                                       .icon = desktop::NoticeIcon::Mail});
                    }
                    return static_cast<int64_t>(found.count);
                });
    // This listing and the three commands after it are answered by store_, which is built on the
    // database alone, so they run without a stop token.
    table.sync("mail_list_messages", {"accountId", "folder", "limit", "offset"},
               [this](string id, string folder, int64_t limit, int64_t offset) {
                   return store_.list_cached_messages(id, folder, limit, offset);
               });
    table.sync("mail_list_all_inbox", {"limit"}, [this](int64_t limit) { return store_.list_all_inbox(limit); });
    table.sync("mail_list_unread", {"limit"}, [this](int64_t limit) { return store_.list_unread(limit); });
    table.sync("mail_total_unread", {}, [this] { return store_.total_unread(); });

    table.async("mail_read_message", {"messageId", "loadRemoteImages"},
                [this](string id, optional<bool> remote, std::stop_token stop) {
                    // Remote images are loaded only on an explicit true; a missing argument counts
                    // as false.
                    return reader_.read(id, remote.value_or(false), stop);
                });
    table.async("mail_download_attachment", {"attachmentId", "destPath"},
                [this](string id, string destination, std::stop_token stop) {
                    return reader_.download(id, destination, stop);
                });

    // The flag commands take no stop token, unlike deleting and archiving below, so a caller's
    // stop does not reach operations_ through them.
    table.async("mail_set_read", {"messageId", "isRead"},
                [this](string id, bool read) { return operations_.set_read(id, read); });
    table.async("mail_set_starred", {"messageId", "isStarred"},
                [this](string id, bool starred) { return operations_.set_starred(id, starred); });
    table.async("mail_mark_all_read", {"accountId", "folder"},
                [this](string id, string folder) { return operations_.mark_folder_read(id, folder); });
    table.async("mail_mark_all_accounts_read", {}, [this] { return operations_.mark_all_accounts_read(); });
    table.async("mail_delete_message", {"messageId"},
                [this](string id, std::stop_token stop) { return operations_.remove(id, stop); });
    table.async("mail_archive_message", {"messageId"},
                [this](string id, std::stop_token stop) { return operations_.archive(id, stop); });
}

}  // namespace tavik::mail
