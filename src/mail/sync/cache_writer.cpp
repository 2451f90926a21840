#include "mail/sync/cache_writer.h"

#include "base/log.h"
#include "mail/folder_sync.h"

namespace tavik::mail::sync {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};

}  // namespace

Result<int64_t> MailCacheWriter::wipe() {
    const auto wiped =
        TRY(db_.execute("DELETE FROM mail_messages WHERE account_id = ?1 AND folder = ?2", {account_.id, folder_}));
    logger.warn("收信同步: account={} folder={} UIDVALIDITY 已变化，本地 {} 封作废重拉", account_.email, folder_,
                wiped);
    return wiped;
}

Result<int64_t> MailCacheWriter::delete_gone(const std::vector<int64_t>& uids) {
    return db_.transaction([&]() -> Result<int64_t> {
        int64_t count = 0;
        for (const auto uid : uids)
            count += TRY(db_.execute("DELETE FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                                     {account_.id, folder_, uid}));
        return count;
    });
}

Result<int64_t> MailCacheWriter::copy_flags(const std::vector<FlagUpdate>& updates) {
    return db_.transaction([&]() -> Result<int64_t> {
        int64_t count = 0;
        for (const auto& update : updates)
            count += TRY(db_.execute(
                "UPDATE mail_messages SET is_read = ?4, is_starred = ?5 WHERE account_id = ?1 AND folder = ?2 AND "
                "uid = ?3 AND (is_read != ?4 OR is_starred != ?5)",
                {account_.id, folder_, update.uid, update.seen ? 1 : 0, update.starred ? 1 : 0}));
        return count;
    });
}

Result<bool> MailCacheWriter::store_header(const ParsedHeader& header, std::optional<uint32_t> uid_validity) {
    const auto& parsed = header.summary;
    const auto inserted = TRY(db_.execute(
        "INSERT INTO mail_messages ( id, account_id, folder, uid, uid_validity, message_id, from_addr, from_name, "
        "to_addr, cc_addr, subject, snippet, date, is_read, is_starred, has_attachment, size, created_at ) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) ON CONFLICT(account_id, "
        "folder, uid) DO NOTHING",
        {header.id, account_.id, folder_, header.uid, uid_validity, parsed.message_id, parsed.from_addr,
         parsed.from_name, header.to, std::nullopt, parsed.subject, std::nullopt, parsed.date, header.seen ? 1 : 0,
         header.starred ? 1 : 0, 0, header.size, now_}));
    if (inserted > 0) return false;
    TRY(db_.execute(
        "UPDATE mail_messages SET is_read = ?4, is_starred = ?5, has_attachment = 0 WHERE account_id = ?1 AND "
        "folder = ?2 AND uid = ?3",
        {account_.id, folder_, header.uid, header.seen ? 1 : 0, header.starred ? 1 : 0}));
    return true;
}

Status MailCacheWriter::store_headers(const std::vector<ParsedHeader>& headers, std::optional<uint32_t> uid_validity,
                                      const Stored& stored) {
    for (size_t start = 0; start < headers.size(); start += rows_per_commit) {
        const auto end = std::min(headers.size(), start + rows_per_commit);
        std::optional<AppError> failed;
        TRY(db_.transaction([&]() -> Status {
            for (auto i = start; i < end; ++i) {
                const auto cached = store_header(headers[i], uid_validity);
                if (!cached) {
                    failed = cached.error();
                    return {};
                }
                stored(headers[i], *cached);
            }
            return {};
        }));
        if (failed) return fail(std::move(*failed));
        // The pages a run wrote stay cached until the cap, and so would grow with the folder: a first
        // synchronisation of a large one never reads them again.
        db_.release_cache();
    }
    return {};
}

Status MailCacheWriter::stamp_validity(uint32_t uid_validity) {
    TRY(
        db_.execute("UPDATE mail_messages SET uid_validity = ?3 WHERE account_id = ?1 AND folder = ?2 AND "
                    "(uid_validity IS NULL OR uid_validity != ?3)",
                    {account_.id, folder_, uid_validity}));
    return {};
}

void MailCacheWriter::trim_bodies() {
    (void)db_.execute(
        "UPDATE mail_messages SET body_text = NULL, body_html = NULL WHERE account_id = ?1 AND folder = ?2 AND "
        "(body_text IS NOT NULL OR body_html IS NOT NULL) AND id NOT IN ( SELECT id FROM mail_messages WHERE "
        "account_id = ?1 AND folder = ?2 ORDER BY date DESC LIMIT ?3 )",
        {account_.id, folder_, FolderSync::bodies_kept_per_folder});
}

Status MailCacheWriter::stamp_account() {
    TRY(db_.execute("UPDATE mail_accounts SET last_synced_at = ?2, updated_at = ?2 WHERE id = ?1",
                    {account_.id, now_}));
    return {};
}
}  // namespace tavik::mail::sync
