#pragma once

#include "mail/folder_sync.h"
#include "mail/reading.h"

namespace tavik::mail {

/// What the user does to cached messages. Flags change in the cache first and reach the server in the background;
/// deleting and archiving change the server first and the cache only once the server agreed.
class MessageOperations {
public:
    MessageOperations(const MailStore& store, const MailServer& server, const FlagPushes& pushes,
                      const FolderSync& sync, TaskPool& pool)
        : store_(store), server_(server), pushes_(pushes), sync_(sync), pool_(pool) {}

    Status set_read(std::string_view message_id, bool read) const;
    Status set_starred(std::string_view message_id, bool starred) const;
    /// The rows changed.
    Result<int64_t> mark_folder_read(std::string_view account_id, std::string_view folder) const;
    /// The unread rows found, outside sent, drafts and trash.
    Result<int64_t> mark_all_accounts_read() const;
    /// Into the trash; out of the trash, for good.
    Status remove(std::string_view message_id, std::stop_token stop) const;
    Status archive(std::string_view message_id, std::stop_token stop) const;

private:
    Result<MailMessageMeta> cached(std::string_view message_id) const;
    /// A mailbox rebuilt under a new UIDVALIDITY refused the operation: the folder is read again.
    Status resynchronise_after(Status done, const MailMessageMeta& message) const;

    const MailStore& store_;
    const MailServer& server_;
    const FlagPushes& pushes_;
    const FolderSync& sync_;
    TaskPool& pool_;
};

}  // namespace tavik::mail
