#pragma once

#include <functional>

#include "base/clock.h"
#include "mail/imap/session.h"
#include "mail/mail_store.h"

namespace tavik::mail {

/// A new unread message that a run found, for the notice.
struct NewMailEntry {
    std::string from;
    std::string subject;

    bool operator==(const NewMailEntry&) const = default;
};

/// What runs found of new unread mail: how many, and the first in fetch order, which is all that the notice names. The
/// others are not kept, for a first run of a large folder would otherwise hold one for each unread message in it.
struct NewMail {
    size_t count = 0;
    std::optional<NewMailEntry> first;

    /// Counts in what a later run, or a later message, brought; the first stays first.
    void add(NewMail later);

    bool operator==(const NewMail&) const = default;
};

/// Brings one folder's headers and flags in the cache up to date with the server. Bodies stay on the server, and
/// nothing is marked read there: headers travel with BODY.PEEK.
class FolderSync {
public:
    static constexpr uint32_t default_initial_limit = 50;
    static constexpr size_t new_messages_per_run = 500;
    static constexpr int64_t bodies_kept_per_folder = 100;

    FolderSync(const MailStore& store, const net::Dialer& dialer, const Clock& clock, MailSecrets secrets,
               ImapOptions options = {})
        : store_(store), dialer_(dialer), clock_(clock), secrets_(std::move(secrets)), options_(options) {}

    /// An empty folder takes its newest messages first (50, or `initial_limit`); later runs take up to 500 more
    /// each, newest first. A mailbox rebuilt under a new UIDVALIDITY is fetched afresh, its old rows dropped. Answers
    /// the new unread messages it stored.
    Result<NewMail> sync(std::string_view account_id, std::string_view folder, std::optional<uint32_t> initial_limit,
                         std::stop_token stop = {}) const;

private:
    const MailStore& store_;
    const net::Dialer& dialer_;
    const Clock& clock_;
    const MailSecrets secrets_;
    const ImapOptions options_;
};

}  // namespace tavik::mail
