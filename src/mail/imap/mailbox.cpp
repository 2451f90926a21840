/*
 * Turns parsed responses into the records that the mail steps use: the state of a selected
 * mailbox, the listed mailboxes, one fetched message. Each reader picks responses by name and
 * shape and passes over the rest, so other untagged data may stand among them. Optional fields
 * stay empty when the server left them out or sent something unreadable.
 */
#include "mail/imap/mailbox.h"

#include "base/text.h"

namespace tavik::mail::imap {
namespace {

/// The number after a response code's name: "UIDVALIDITY 3857529045".
std::optional<uint32_t> code_number(std::string_view code, std::string_view name) {
    // A code without an argument, such as "READ-WRITE", has no space and gives nothing.
    const auto space = code.find(' ');
    if (space == std::string_view::npos || !equals_ignoring_ascii_case(code.substr(0, space), name))
        return std::nullopt;
    return imap_number<uint32_t>(trim(code.substr(space + 1)));
}

std::optional<std::string> text_of(const Value& value) {
    if (value.kind == Value::Kind::String || value.kind == Value::Kind::Atom) return value.text;
    return std::nullopt;
}

}  // namespace

MailboxState mailbox_state(const std::vector<Response>& untagged) {
    MailboxState state;
    for (const auto& response : untagged) {
        // "* 23 EXISTS" has its number before the name. When it comes more than once, the last
        // count holds.
        if (response.number && response.name == "EXISTS") state.exists = *response.number;
        // The two codes below travel in untagged OK responses, but EXISTS has no condition, so it
        // must be read before this line.
        if (response.condition != Condition::Ok) continue;
        if (auto validity = code_number(response.code, "UIDVALIDITY")) state.uid_validity = validity;
        if (auto next = code_number(response.code, "UIDNEXT")) state.uid_next = next;
    }
    return state;
}

std::vector<ListedMailbox> listed_mailboxes(const std::vector<Response>& untagged) {
    std::vector<ListedMailbox> mailboxes;
    for (const auto& response : untagged) {
        // The size is checked first because the next line takes three values without looking:
        // attributes, delimiter and name.
        if (response.name != "LIST" || response.data.size() < 3) continue;
        const auto& [attributes, delimiter, name] = std::tie(response.data[0], response.data[1], response.data[2]);
        // Servers may send the name quoted, as a literal or as a bare atom; NIL or a list is no
        // name, and the entry is skipped.
        auto text = text_of(name);
        if (attributes.kind != Value::Kind::List || !text) continue;
        ListedMailbox mailbox{.attributes = {}, .name = std::move(*text)};
        for (const auto& attribute : attributes.items) mailbox.attributes.push_back(attribute.text);
        mailboxes.push_back(std::move(mailbox));
    }
    return mailboxes;
}

bool FetchedMessage::has_flag(std::string_view flag) const {
    return std::ranges::any_of(flags, [&](const auto& f) { return equals_ignoring_ascii_case(f, flag); });
}

std::optional<FetchedMessage> fetched_message(const Response& response) {
    if (response.name != "FETCH" || !response.number || response.data.size() != 1 ||
        response.data[0].kind != Value::Kind::List)
        return std::nullopt;
    FetchedMessage message{.sequence = *response.number};
    const auto& items = response.data[0].items;
    // Names and values alternate: (UID 7 FLAGS (\Seen)) is four items, read as two pairs. The
    // bound i + 1 leaves out a last name that has no value.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        const auto& [name, value] = std::tie(items[i], items[i + 1]);
        if (name.is_atom("UID")) {
            message.uid = imap_number<uint32_t>(value.text);
        } else if (name.is_atom("FLAGS")) {
            for (const auto& flag : value.items) message.flags.push_back(flag.text);
        } else if (name.is_atom("RFC822.SIZE")) {
            message.size = imap_number<int64_t>(value.text);
        } else if (name.is_atom("BODY[HEADER]")) {
            // NIL leaves the field empty, whereas "" sets it to an empty string.
            message.header = text_of(value);
        } else if (name.is_atom("BODY[]")) {
            message.body = text_of(value);
        }
    }
    return message;
}

}  // namespace tavik::mail::imap
