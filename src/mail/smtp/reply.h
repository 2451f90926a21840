#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

// What an SMTP server answers, read line by line.
namespace tavik::mail {

struct SmtpReply {
    int code = 0;
    /// The text of each line, after its code and separator.
    std::vector<std::string> lines;

    /// "535 5.7.8 Authentication credentials invalid", as the advice reads it; always valid UTF-8.
    std::string text() const;
};

/// The refusal of a line that is no reply; the reader adds the line, quoted as it quotes a server's words.
inline constexpr std::string_view invalid_reply_text = "invalid SMTP reply";

/// Reads one reply: lines "250-…" go on, "250 …" or a bare "250" ends it. A line that is no reply, a code that
/// changes within the reply, or more than 256 lines fails.
Result<SmtpReply> read_smtp_reply(const std::function<Result<std::string>()>& next_line);

/// What EHLO offered: STARTTLS, and the AUTH mechanisms in upper case.
struct SmtpExtensions {
    bool starttls = false;
    std::vector<std::string> mechanisms;

    bool offers(std::string_view mechanism) const;
};
SmtpExtensions smtp_extensions(const SmtpReply& ehlo);

}  // namespace tavik::mail
