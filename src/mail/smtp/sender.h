#pragma once

#include "mail/auth.h"
#include "mail/mail_store.h"
#include "mail/smtp/client.h"

namespace tavik::mail {

/// Sends one mail through its account's SMTP server, on a new connection. Nothing is stored, and no copy goes to a
/// Sent folder. The composer, the scheduler and the send tool all send through here.
class MailSender {
public:
    MailSender(const MailStore& store, const net::Dialer& dialer, const Clock& clock, MailSecrets secrets,
               SmtpOptions options = {})
        : store_(store), dialer_(dialer), clock_(clock), secrets_(std::move(secrets)), options_(std::move(options)) {}

    /// Attachments are read before the recipients are checked. SMTP failures carry the advice for sending.
    Status send_mail_smtp(const SendMailInput& input, std::stop_token stop = {}) const;
    /// The same with the login secret and the quoter of one tool call.
    Status send_mail_smtp(const SendMailInput& input, std::stop_token stop, const MailSecrets& secrets,
                          const Quoter& quoter) const;

private:
    Status send(const SendMailInput& input, std::stop_token stop, const MailSecrets& secrets,
                const SmtpOptions& options) const;

    const MailStore& store_;
    const net::Dialer& dialer_;
    const Clock& clock_;
    const MailSecrets secrets_;
    const SmtpOptions options_;
};

}  // namespace tavik::mail
