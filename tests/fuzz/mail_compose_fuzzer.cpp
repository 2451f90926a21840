// A mail composed of whatever an agent or the composer hands in, split at NUL bytes into the sender's name, a
// recipient, the subject, the body, an attachment's name, type and bytes. Whatever they hold, the message must be
// ASCII, its lines must fit SMTP, and its header block may name only the headers that we write.
#include <array>

#include "base/text.h"
#include "fuzz.h"
#include "mail/smtp/message.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    std::array<std::string, 7> fields;
    size_t field = 0;
    for (const char c : input) {
        if (c == '\0' && field + 1 < fields.size()) {
            ++field;
        } else {
            fields[field] += c;
        }
    }
    const mail::OutgoingMail mail{.from_address = "me@mail.test",
                                  .display_name = fields[0],
                                  .to = {fields[1]},
                                  .subject = fields[2],
                                  .body_text = fields[3],
                                  .attachments = {{fields[4], fields[5], fields[6]}}};
    const auto composed = mail::build_mime_message(mail, 1'700'000'000);
    if (!composed) return;
    const auto& bytes = composed->bytes;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') __builtin_trap();
    }
    for (const auto line : split(bytes, "\r\n")) {
        if (line.size() > 998) __builtin_trap();
    }
    static constexpr std::string_view ours[] = {
        "Date", "From", "Subject", "To", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    const std::string_view head = std::string_view(bytes).substr(0, bytes.find("\r\n\r\n"));
    for (const auto line : split(head, "\r\n")) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        if (std::ranges::find(ours, line.substr(0, line.find(':'))) == std::end(ours)) __builtin_trap();
    }
}

}  // namespace tavik::fuzzing
