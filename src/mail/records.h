#pragma once

#include "base/record.h"

// The mail records that cross to the pages. Every key is always written; absent values are null.
namespace tavik::mail {

/// Folder names as the cache keeps them; the session maps each to the server's mailbox.
inline constexpr std::string_view inbox_folder = "inbox";

struct MailAccount {
    std::string id;
    std::string email;
    std::optional<std::string> display_name;
    std::string credential_id;
    std::string imap_host;
    uint16_t imap_port = 0;
    std::string smtp_host;
    uint16_t smtp_port = 0;
    bool use_ssl = true;
    bool enabled = true;
    int64_t sort_order = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> last_synced_at;
    std::optional<std::string> signature;
};
TAVIK_CAMEL_RECORD(MailAccount, id, email, display_name, credential_id, imap_host, imap_port, smtp_host, smtp_port,
                   use_ssl, enabled, sort_order, created_at, updated_at, last_synced_at, signature)

/// One cached message without its bodies.
struct MailMessageMeta {
    std::string id;
    std::string account_id;
    std::string folder;
    int64_t uid = 0;
    std::optional<std::string> message_id;
    std::optional<std::string> from_addr;
    std::optional<std::string> from_name;
    std::optional<std::vector<std::string>> to_addr;
    std::optional<std::vector<std::string>> cc_addr;
    std::optional<std::string> subject;
    std::optional<std::string> snippet;
    std::optional<int64_t> date;
    bool is_read = false;
    bool is_starred = false;
    bool has_attachment = false;
    std::optional<int64_t> size;
};
TAVIK_CAMEL_RECORD(MailMessageMeta, id, account_id, folder, uid, message_id, from_addr, from_name, to_addr, cc_addr,
                   subject, snippet, date, is_read, is_starred, has_attachment, size)

struct CachedBody {
    std::optional<std::string> text;
    std::optional<std::string> html;
};

/// The folder a tool names, or the inbox when it names none.
std::string folder_or_inbox(const std::optional<std::string>& folder);

}  // namespace tavik::mail
