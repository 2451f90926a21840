#pragma once

#include <mutex>
#include <set>

#include "base/signals.h"
#include "mail/smtp/sender.h"

namespace tavik::mail {

/// A queued mail as the list shows it.
struct ScheduledMail {
    std::string id;
    std::string account_id;
    std::optional<std::string> to_summary;
    std::optional<std::string> subject;
    int64_t scheduled_at = 0;
    int64_t created_at = 0;
    std::string status;
    std::optional<std::string> error;
};
TAVIK_CAMEL_RECORD(ScheduledMail, id, account_id, to_summary, subject, scheduled_at, created_at, status, error)

/// Mail written now and sent at a chosen time, while the program runs. Each row is claimed before its mail goes
/// out, so a row cancelled meanwhile stays unsent, and a program that dies mid-send never sends it again on its
/// next start: at most once, never twice.
class ScheduledSending {
public:
    static constexpr Duration first_round = 20s;
    static constexpr Duration pause = 30s;

    ScheduledSending(const MailStore& store, const MailSender& sender, const Clock& clock)
        : store_(store), sender_(sender), clock_(clock) {}

    /// Attachments are read when the mail goes out, not now.
    Result<ScheduledMail> schedule(const SendMailInput& input, int64_t scheduled_at) const;
    /// Pending mail only, soonest first.
    Result<std::vector<ScheduledMail>> list() const;
    /// Whatever the row's status; false when there was none.
    Result<bool> cancel(std::string_view id) const;

    /// Rows that a previous run claimed and never finished: whether their mail went out can't be known, so they
    /// are marked failed with a text that says so, never sent again.
    void settle_interrupted() const;
    /// Sends what has come due, one after the other; returns how many went out.
    size_t run_round(std::stop_token stop);

    /// After a round that sent at least one mail, with the count.
    Signal<size_t> sent;

private:
    /// Claims a due row that is still pending; none when it was cancelled, sent or claimed meanwhile.
    std::optional<std::string> claim(const std::string& id) const;
    void mark_scheduled_result(const std::string& id, std::string_view status, const std::optional<std::string>& error,
                               std::optional<int64_t> sent_at) const;

    const MailStore& store_;
    const MailSender& sender_;
    const Clock& clock_;
    std::mutex sent_mutex_;
    /// What went out in this run, in case its status could not be written.
    std::set<std::string> sent_ids_;
};

}  // namespace tavik::mail
