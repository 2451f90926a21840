#include "mail/mime.h"

#include <gmime/gmime.h>

#include <mutex>

#include "base/text.h"
#include "mail/gobject.h"

namespace tavik::mail {
namespace {

/// Headers in raw 8-bit may decode to anything; the cache keeps text.
std::optional<std::string> text_of(const char* text) {
    if (!text || !*text) return std::nullopt;
    return to_utf8_lossy(text);
}

InternetAddress* first_mailbox(InternetAddressList* list) {
    if (!list) return nullptr;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        auto* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) return address;
    }
    return nullptr;
}

std::optional<std::string> address_of(InternetAddress* address) {
    if (!address) return std::nullopt;
    return text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
}

}  // namespace

void initialise_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

HeaderSummary parse_header_block(std::string_view block) {
    initialise_gmime();
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(block.data(), block.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return {};

    HeaderSummary summary;
    if (auto* from = first_mailbox(g_mime_message_get_from(message.get()))) {
        summary.from_addr = address_of(from);
        summary.from_name = text_of(internet_address_get_name(from));
    }
    summary.first_to = address_of(first_mailbox(g_mime_message_get_to(message.get())));
    summary.subject = text_of(g_mime_message_get_subject(message.get()));
    summary.message_id = text_of(g_mime_message_get_message_id(message.get()));
    if (auto* date = g_mime_message_get_date(message.get())) summary.date = g_date_time_to_unix(date);
    return summary;
}

}  // namespace tavik::mail
