#pragma once

#include "mail/imap/mailbox.h"

// Which of the server's mailboxes holds one of our special folders.
namespace tavik::mail::imap {

/// "sent", "drafts", "trash" and "archive", which servers name as they please.
bool is_special_folder(std::string_view lower_folder);

/// The first listed mailbox with the folder's special-use attribute, else the first whose name, or the last part
/// of it, holds one of the folder's words. Names are returned as listed.
std::optional<std::string> choose_mailbox(const std::vector<ListedMailbox>& mailboxes, std::string_view lower_folder);

}  // namespace tavik::mail::imap
