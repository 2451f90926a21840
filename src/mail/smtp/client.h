#pragma once

#include <stop_token>

#include "base/clock.h"
#include "mail/auth.h"
#include "mail/smtp/message.h"
#include "net/stream.h"

// Our SMTP client, over the frame's streams: one connection per mail, never kept.
namespace tavik::mail {

struct SmtpLogin {
    std::string host;
    uint16_t port = 0;
    std::string address;  ///< Also the user name.
    MailAuth auth;
};

/// The port that must upgrade with STARTTLS; every other port speaks TLS from the first byte.
inline constexpr uint16_t starttls_submission_port = 587;

struct SmtpOptions {
    Duration connect_timeout = 60s;
    /// For each reply of the server.
    Duration read_timeout = 60s;
    /// Tests, whose servers can't take 587, hand in theirs.
    uint16_t starttls_port = starttls_submission_port;
    /// What EHLO names; the machine's host name when empty.
    std::string greeting_name;
    /// The secrets of the work at hand, which a server's words are masked with; the login is masked in any case.
    const Quoter* quoter = nullptr;
};

/// Connects, secures the stream (never authenticating in the clear), authenticates, hands over the message and
/// quits. A failure's text is the client's own, in the English words that `friendly_mail_error` knows; a stop
/// returns the cancellation as it is.
Status smtp_send(const net::Dialer& dialer, const SmtpLogin& login, const ComposedMessage& message,
                 std::stop_token stop, const SmtpOptions& options = {});

}  // namespace tavik::mail
