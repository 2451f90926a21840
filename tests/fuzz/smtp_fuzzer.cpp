// An SMTP server's replies, line by line as the client reads them, and what EHLO offers.
#include "fuzz.h"
#include "mail/smtp/reply.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    auto rest = input;
    const auto next_line = [&]() -> Result<std::string> {
        const auto end = rest.find("\r\n");
        if (end == std::string_view::npos) return custom_error("cut");
        std::string line(rest.substr(0, end));
        rest.remove_prefix(end + 2);
        return line;
    };
    while (!rest.empty()) {
        const auto reply = mail::read_smtp_reply(next_line);
        if (!reply) break;
        (void)reply->text();
        (void)mail::smtp_extensions(*reply).offers("PLAIN");
    }
}

}  // namespace tavik::fuzzing
