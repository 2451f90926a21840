#pragma once

#include "mail/imap/response.h"

// What the mail steps read out of the responses of SELECT, LIST and FETCH.
namespace tavik::mail::imap {

struct MailboxState {
    uint32_t exists = 0;
    std::optional<uint32_t> uid_validity;
    std::optional<uint32_t> uid_next;
};

/// From the untagged responses of a SELECT.
MailboxState mailbox_state(const std::vector<Response>& untagged);

struct ListedMailbox {
    std::vector<std::string> attributes;
    std::string name;  ///< As listed, not decoded.
};

/// The mailboxes of the LIST responses among `untagged`, in the server's order.
std::vector<ListedMailbox> listed_mailboxes(const std::vector<Response>& untagged);

struct FetchedMessage {
    uint32_t sequence = 0;
    std::optional<uint32_t> uid;
    std::vector<std::string> flags;
    std::optional<int64_t> size;
    std::optional<std::string> header;  ///< BODY[HEADER]
    std::optional<std::string> body;    ///< BODY[], the whole message

    bool has_flag(std::string_view flag) const;
};

/// One FETCH response, or nothing for any other response.
std::optional<FetchedMessage> fetched_message(const Response& response);

}  // namespace tavik::mail::imap
