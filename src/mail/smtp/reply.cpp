#include "mail/smtp/reply.h"

#include "base/text.h"

namespace tavik::mail {
namespace {

/// A server that never ends its reply is not read for ever.
constexpr size_t max_reply_lines = 256;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string SmtpReply::text() const {
    std::string joined = std::to_string(code);
    for (const auto& line : lines) joined += " " + line;
    return to_utf8_lossy(joined);
}

Result<SmtpReply> read_smtp_reply(const std::function<Result<std::string>()>& next_line) {
    SmtpReply reply;
    for (size_t count = 0; count < max_reply_lines; ++count) {
        const auto line = TRY(next_line());
        const bool well_formed = line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
                                 (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        // The line is the reader's to quote, with the secrets it knows masked.
        if (!well_formed) return custom_error("{}", invalid_reply_text);
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (count > 0 && code != reply.code) return custom_error("invalid SMTP reply: {} after {}", code, reply.code);
        reply.code = code;
        reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        if (line.size() == 3 || line[3] == ' ') return reply;
    }
    return custom_error("invalid SMTP reply: more than {} lines", max_reply_lines);
}

bool SmtpExtensions::offers(std::string_view mechanism) const {
    return std::ranges::find(mechanisms, mechanism) != mechanisms.end();
}

SmtpExtensions smtp_extensions(const SmtpReply& ehlo) {
    SmtpExtensions found;
    for (size_t i = 1; i < ehlo.lines.size(); ++i) {
        const auto line = ascii_upper(ehlo.lines[i]);
        const auto words = split_whitespace(line);
        if (words.empty()) continue;
        if (words[0] == "STARTTLS") found.starttls = true;
        // Old servers write "AUTH=LOGIN PLAIN".
        if (words[0] == "AUTH" || words[0].starts_with("AUTH=")) {
            if (words[0].size() > 5) found.mechanisms.emplace_back(words[0].substr(5));
            for (size_t w = 1; w < words.size(); ++w) found.mechanisms.emplace_back(words[w]);
        }
    }
    return found;
}

}  // namespace tavik::mail
