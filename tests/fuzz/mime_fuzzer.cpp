// A message as its sender shaped it, and the autoconfiguration document that a mail domain serves.
#include "fuzz.h"
#include "mail/autodiscover.h"
#include "mail/message_body.h"
#include "mail/mime.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto first = mail::parse_message(input);
    // Attachments are placed the same way each time, so that a saved one is the one the person chose.
    const auto again = mail::parse_message(input);
    if (first.has_value() != again.has_value()) __builtin_trap();
    if (first) {
        if (first->attachments.size() != again->attachments.size()) __builtin_trap();
        for (size_t i = 0; i < first->attachments.size(); ++i) {
            if (first->attachments[i].filename != again->attachments[i].filename) __builtin_trap();
            if (first->attachments[i].content != again->attachments[i].content) __builtin_trap();
        }
        if (first->html) (void)mail::inline_cid_images(*first->html, first->content_id_parts);
    }
    (void)mail::parse_header_block(input);
    (void)mail::parse_autoconfig(input);
    (void)mail::html_to_text(input);
    (void)mail::replace_reference(input, "cid:a", "X");
}

}  // namespace tavik::fuzzing
