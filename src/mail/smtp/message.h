#pragma once

#include "base/clock.h"
#include "base/record.h"
#include "mail/records.h"

// A mail to send, and the MIME message we make of it. Every header is composed here, so nothing from outside can
// start a header of its own.
namespace tavik::mail {

/// What the composer, the scheduler's stored payload and the send tool hand over.
struct SendMailInput {
    std::string account_id;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body_text;
    std::optional<std::string> body_html;
    /// Local paths, read when the mail is sent.
    std::vector<std::string> attachments;
};
TAVIK_CAMEL_RECORD(SendMailInput, account_id, to, (cc, defaulted), (bcc, defaulted), subject, body_text, body_html,
                   (attachments, defaulted))

struct OutgoingAttachment {
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

struct OutgoingMail {
    std::string from_address;
    std::optional<std::string> display_name;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body_text;
    std::optional<std::string> body_html;
    std::vector<OutgoingAttachment> attachments;
};

/// The message as it goes over the wire, with CR LF line ends, and the envelope taken from its headers.
struct ComposedMessage {
    std::string bytes;
    std::string sender;
    /// To, Cc and Bcc, in that order; Bcc appears in no header.
    std::vector<std::string> recipients;
};

/// By the last extension of the name, in any letter case.
std::string_view content_type_for(std::string_view file_name);

/// Reads every attachment, in order; the first that can't be read fails the whole mail.
Result<OutgoingMail> build_attachment_part(const MailAccount& account, const SendMailInput& input);

/// Fails on an address that isn't one mailbox, and on a subject or name that would break its header.
Result<ComposedMessage> build_mime_message(const OutgoingMail& mail, int64_t unix_seconds);

}  // namespace tavik::mail
