#include "mail/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <memory>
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

namespace {

/// The classes of GMime's types at or below `type`, made now and held for the process.
void make_gmime_classes_from(GType type) {
    const std::string_view name = g_type_name(type);
    if ((name.starts_with("GMime") || name.starts_with("InternetAddress")) && G_TYPE_IS_CLASSED(type)) {
        g_type_class_ref(type);
    }
    guint count = 0;
    const std::unique_ptr<GType, decltype(&g_free)> children(g_type_children(type, &count), &g_free);
    for (guint i = 0; i < count; ++i) make_gmime_classes_from(children.get()[i]);
}

/// Under ThreadSanitizer, every zone that GMime's date decoding can ask GLib for ("+08:00:00" for +0800), made now and
/// held for the process. GLib keeps a zone that someone holds in a table by its name, under a lock of its own that
/// ThreadSanitizer can't see, and frees it at its last release: a zone that one thread's parse made and another's let
/// go looked freed unguarded. Elsewhere that lock is enough, and the 2,880 zones would only cost memory. GMime names
/// offsets below 24 hours; GLib refuses one of 60 minutes or more, and GMime then takes UTC, which GLib makes once and
/// keeps.
void hold_date_zones() {
#if defined(__SANITIZE_THREAD__)
    for (const char sign : {'+', '-'}) {
        for (int hours = 0; hours < 24; ++hours) {
            for (int minutes = 0; minutes < 60; ++minutes) {
                std::array<char, 16> name{};
                g_snprintf(name.data(), name.size(), "%c%02d:%02d:00", sign, hours, minutes);
                g_time_zone_new_identifier(name.data());
            }
        }
    }
    g_time_zone_unref(g_time_zone_new_utc());
#endif
}

}  // namespace

void initialise_gmime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        // GLib makes a class at its first instance, under locks of its own that ThreadSanitizer can't see, and the
        // type checks compiled into our code read what it made: a class made by one thread's parse looks unguarded
        // to another's. Made here, before any parse, under this once, every class is made before its use. The
        // parser's classes are the ones that g_mime_init registered; the addresses' are registered at their first use.
        for (const GType type : {INTERNET_ADDRESS_TYPE_MAILBOX, INTERNET_ADDRESS_TYPE_GROUP, INTERNET_ADDRESS_LIST_TYPE,
                                 GMIME_TYPE_PARSER, GMIME_TYPE_STREAM_MEM, GMIME_TYPE_DATA_WRAPPER})
            g_type_class_ref(type);
        make_gmime_classes_from(G_TYPE_OBJECT);
        hold_date_zones();
    });
}

namespace {

template <auto free>
struct Freed {
    template <class T>
    void operator()(T* pointer) const {
        free(pointer);
    }
};
using GText = std::unique_ptr<char, Freed<g_free>>;
using Date = std::unique_ptr<GDateTime, Freed<g_date_time_unref>>;

/// The fields that a summary reads, by their lower-case names.
enum class Wanted { From, To, Subject, MessageId, Date, Count };

std::optional<Wanted> wanted_field(std::string_view name) {
    static constexpr std::pair<std::string_view, Wanted> names[] = {{"from", Wanted::From},
                                                                    {"to", Wanted::To},
                                                                    {"subject", Wanted::Subject},
                                                                    {"message-id", Wanted::MessageId},
                                                                    {"date", Wanted::Date}};
    for (const auto& [known, field] : names)
        if (equals_ignoring_ascii_case(name, known)) return field;
    return std::nullopt;
}

bool is_name_byte(char c) {
    return c > ' ' && c < 0x7F && c != ':';
}

/// Where each wanted field's value lies in a plain block, or none for a block that the message parser reads in ways of
/// its own: 8-bit or control bytes, a bare CR or LF, a line that is no field, a field shown twice, no blank line at the
/// end or anything after it.
std::optional<std::array<std::optional<std::string_view>, static_cast<size_t>(Wanted::Count)>> plain_fields(
    std::string_view block) {
    std::array<std::optional<std::string_view>, static_cast<size_t>(Wanted::Count)> values;
    // As servers send it: printable ASCII and tabs in lines that end in CRLF, the last of them blank.
    if (!block.ends_with("\r\n\r\n") && block != "\r\n") return std::nullopt;
    for (size_t i = 0; i < block.size(); ++i) {
        const auto byte = static_cast<unsigned char>(block[i]);
        if (byte == '\r' && (i + 1 == block.size() || block[i + 1] != '\n')) return std::nullopt;
        if (byte == '\n' && (i == 0 || block[i - 1] != '\r')) return std::nullopt;
        if (byte >= 0x7F || (byte < ' ' && byte != '\t' && byte != '\r' && byte != '\n')) return std::nullopt;
    }
    std::optional<Wanted> open;
    size_t value_start = 0;
    size_t value_end = 0;
    const auto close = [&] {
        if (open) values[static_cast<size_t>(*open)] = block.substr(value_start, value_end - value_start);
        open.reset();
    };
    for (size_t at = 0; at < block.size();) {
        auto end = block.find('\n', at);
        if (end == std::string_view::npos) end = block.size();
        // The line without its break; a CR may stand only before the LF.
        const auto line_end = end > at && end < block.size() && block[end - 1] == '\r' ? end - 1 : end;
        const auto line = block.substr(at, line_end - at);
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        if (line.empty()) {
            // Only the break of the blank line may follow.
            if (end + 1 < block.size()) return std::nullopt;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (at == 0) return std::nullopt;
            value_end = line_end;
        } else {
            close();
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0 ||
                !std::ranges::all_of(line.substr(0, colon), is_name_byte))
                return std::nullopt;
            if (const auto field = wanted_field(line.substr(0, colon))) {
                if (values[static_cast<size_t>(*field)]) return std::nullopt;
                open = field;
                value_start = at + colon + 1;
                value_end = line_end;
            }
        }
        at = end + 1;
    }
    close();
    return values;
}

std::optional<std::string> owned_text(GText text) {
    return text_of(text.get());
}

}  // namespace

HeaderSummary parse_header_block(std::string_view block) {
    const auto fields = plain_fields(block);
    // The two readings of an address with a comment can differ (an unclosed one does), and the message parser
    // decodes encoded words in an identifier that it can't read as one: the rare such block goes to it.
    const auto holds = [&](Wanted field, std::string_view what) {
        const auto& found = (*fields)[static_cast<size_t>(field)];
        return found && found->find(what) != std::string_view::npos;
    };
    if (!fields || holds(Wanted::From, "(") || holds(Wanted::To, "(") || holds(Wanted::MessageId, "=?"))
        return parse_header_block_as_message(block);
    initialise_gmime();
    auto* options = g_mime_parser_options_get_default();
    const auto value = [&](Wanted field) -> std::optional<std::string> {
        const auto& found = (*fields)[static_cast<size_t>(field)];
        if (!found) return std::nullopt;
        // The message parser drops the white space that ends a value, which an unclosed identifier would keep.
        const auto end = found->find_last_not_of(" \t\r\n");
        return std::string(found->substr(0, end == std::string_view::npos ? 0 : end + 1));
    };
    HeaderSummary summary;
    const auto addresses = [&](Wanted field) {
        const auto text = value(field);
        return Owned<InternetAddressList>(text ? internet_address_list_parse(options, text->c_str()) : nullptr);
    };
    if (const auto from = addresses(Wanted::From)) {
        if (auto* first = first_mailbox(from.get())) {
            summary.from_addr = address_of(first);
            summary.from_name = text_of(internet_address_get_name(first));
        }
    }
    if (const auto to = addresses(Wanted::To)) summary.first_to = address_of(first_mailbox(to.get()));
    // The parser reads these three unfolded, the addresses as they came.
    const auto unfolded = [&](Wanted field) -> std::optional<GText> {
        const auto text = value(field);
        if (!text) return std::nullopt;
        return GText(g_mime_utils_header_unfold(text->c_str()));
    };
    if (const auto subject = unfolded(Wanted::Subject))
        summary.subject = owned_text(GText(g_mime_utils_header_decode_text(options, subject->get())));
    if (const auto id = unfolded(Wanted::MessageId))
        summary.message_id = owned_text(GText(g_mime_utils_decode_message_id(id->get())));
    if (const auto date = unfolded(Wanted::Date)) {
        if (const Date parsed(g_mime_utils_header_decode_date(date->get())); parsed)
            summary.date = g_date_time_to_unix(parsed.get());
    }
    return summary;
}

HeaderSummary parse_header_block_as_message(std::string_view block) {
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
