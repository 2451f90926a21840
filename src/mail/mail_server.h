#pragma once

#include "mail/auth.h"
#include "mail/imap/session.h"
#include "mail/mail_store.h"
#include "mail/smtp/message.h"

namespace tavik::mail {

/// The flags that the user sets here and that the server keeps for other clients.
enum class PushedFlag { Seen, Flagged };

/// One folder's part of a flag push.
struct FlagGroup {
    std::string folder;
    std::vector<int64_t> uids;
    /// What the folder's rows were read under when the UIDs were taken, for the server to match.
    std::vector<int64_t> uid_validities = {};
};

/// The server's side of the operations on cached messages. Each call opens a session of its own and ends it; before
/// it touches a cached UID it proves that the mailbox still keeps the UIDVALIDITY that the UID was read under.
class MailServer {
public:
    MailServer(const MailStore& store, const net::Dialer& dialer, MailSecrets secrets, ImapOptions options = {})
        : store_(store), dialer_(dialer), secrets_(std::move(secrets)), options_(options) {}

    /// Adds or removes the flag, group by group; the first failure of a group ends that group only, and is logged.
    void push_flag(std::string_view account_id, const std::vector<FlagGroup>& groups, PushedFlag flag, bool on,
                   std::stop_token stop) const;
    /// The whole message. `peek` leaves its flags alone; without it the server marks it read.
    Result<std::string> fetch_raw(const MailMessageMeta& message, bool peek, std::stop_token stop) const;
    Status move(const MailMessageMeta& message, std::string_view destination, std::stop_token stop) const;
    /// Flags it deleted, and expunges that one UID where the server can.
    Status purge(const MailMessageMeta& message, std::stop_token stop) const;
    Status test_connection(std::string_view account_id, std::stop_token stop) const;
    /// Whether the server has a mailbox for the folder; "sent", "drafts", "trash" and "archive" are looked up.
    Result<bool> has_folder(std::string_view account_id, std::string_view folder, std::stop_token stop) const;
    /// Composes the mail as sending would and stores it in the account's drafts folder on the server only.
    Status save_draft(const SendMailInput& input, int64_t unix_seconds, std::stop_token stop) const;

    const ImapOptions& options() const { return options_; }

private:
    struct Opened {
        MailAccount account;
        ImapSession session;
        std::string mailbox;
    };

    /// Logs in, selects the folder and compares its UIDVALIDITY with what the cache read its UIDs under.
    Result<Opened> open_folder(std::string_view account_id, std::string_view folder,
                               const std::vector<int64_t>& cached_validities, std::stop_token stop) const;
    Result<Opened> open_message_folder(const MailMessageMeta& message, std::stop_token stop) const;

    const MailStore& store_;
    const net::Dialer& dialer_;
    const MailSecrets secrets_;
    const ImapOptions options_;
};

}  // namespace tavik::mail
