#pragma once

#include "mail/records.h"
#include "store/database.h"

namespace tavik::mail {

/// The accounts and the message cache, as the other mail steps read them. Each call is one statement.
class MailStore {
public:
    explicit MailStore(store::Database& db) : db_(db) {}

    Result<std::optional<MailAccount>> query_account(std::string_view id) const;
    /// A missing account is an error that names it.
    Result<MailAccount> get_account(std::string_view id) const;
    /// Disabled accounts too, by their place in the list, then in the order they were made.
    Result<std::vector<MailAccount>> list_accounts() const;
    /// An address that is there already fails.
    Status insert_account(const MailAccount& account) const;

    Result<std::optional<MailMessageMeta>> get_cached_message(std::string_view id) const;
    Result<std::optional<CachedBody>> read_cached_body(std::string_view id) const;
    /// Newest first.
    Result<std::vector<MailMessageMeta>> list_cached_messages(std::string_view account_id, std::string_view folder,
                                                              int64_t limit, int64_t offset) const;
    /// A message that isn't cached changes nothing.
    Status set_message_read_flag(std::string_view id, bool read) const;

    /// The inboxes of every account, merged by date.
    Result<std::vector<MailMessageMeta>> list_all_inbox(int64_t limit) const;
    /// Unread mail of every account, outside sent, drafts and trash.
    Result<std::vector<MailMessageMeta>> list_unread(int64_t limit) const;
    /// Local only: the next synchronisation takes the server's flag again.
    Status set_starred(std::string_view id, bool starred) const;
    /// Summed account by account, over the accounts that exist.
    Result<int64_t> total_unread() const;
    /// The UIDVALIDITY under which the message's UID was read; none for rows from before it was kept. A message that
    /// is no longer cached is an error.
    Result<std::optional<int64_t>> message_uid_validity(std::string_view id) const;
    /// Every UIDVALIDITY that the folder's rows were read under.
    Result<std::vector<int64_t>> folder_uid_validities(std::string_view account_id, std::string_view folder) const;
    /// Whether a row went.
    Result<bool> delete_cached_message(std::string_view id) const;

    store::Database& db() const { return db_; }

private:
    store::Database& db_;
};

}  // namespace tavik::mail
