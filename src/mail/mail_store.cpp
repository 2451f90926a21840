/*
 * Reads and writes the mail_accounts and mail_messages tables, with caller values bound as
 * parameters. Two shared column lists feed the SELECTs, and rows are read back by position, so a
 * list and whatever reads or binds it must change together. Nothing is cached in memory: each call
 * asks the database again. Database errors pass to the caller, while a missing row is usually an
 * empty optional and becomes an error only where the caller can't go on without it.
 */
#include "mail/mail_store.h"

namespace tavik::mail {
namespace {

// Used by the account SELECTs and by the INSERT, whose placeholders ?1 to ?15 follow this order.
constexpr std::string_view account_columns =
    "id, email, display_name, credential_id, imap_host, imap_port, smtp_host, smtp_port, use_ssl, enabled, "
    "sort_order, created_at, updated_at, last_synced_at, signature";

// The order is the one in which message_from reads. Bodies and uid_validity are left out, so
// listing messages loads no body text; read_cached_body and message_uid_validity fetch those for
// one message.
constexpr std::string_view message_columns =
    "id, account_id, folder, uid, message_id, from_addr, from_name, to_addr, cc_addr, subject, snippet, date, "
    "is_read, is_starred, has_attachment, size";

/// Whatever is not a non-empty array of texts reads as no list: the cache has held all sorts.
std::optional<std::vector<std::string>> address_list(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto list = parse_record<std::vector<std::string>>(*stored);
    // NULL, unreadable text and an empty array all end as nullopt, so a list that is present has
    // at least one entry.
    if (!list || list->empty()) return std::nullopt;
    return std::move(*list);
}

MailMessageMeta message_from(store::Row& row) {
    MailMessageMeta meta;
    // Each next() takes the following column, so these statements must keep the order of
    // message_columns. Swapping two fields of the same type would still compile and would silently
    // mix up their values.
    meta.id = row.next<std::string>();
    meta.account_id = row.next<std::string>();
    meta.folder = row.next<std::string>();
    meta.uid = row.next<int64_t>();
    meta.message_id = row.next<std::optional<std::string>>();
    meta.from_addr = row.next<std::optional<std::string>>();
    meta.from_name = row.next<std::optional<std::string>>();
    meta.to_addr = address_list(row.next<std::optional<std::string>>());
    meta.cc_addr = address_list(row.next<std::optional<std::string>>());
    meta.subject = row.next<std::optional<std::string>>();
    meta.snippet = row.next<std::optional<std::string>>();
    meta.date = row.next<std::optional<int64_t>>();
    meta.is_read = row.next<bool>();
    meta.is_starred = row.next<bool>();
    meta.has_attachment = row.next<bool>();
    meta.size = row.next<std::optional<int64_t>>();
    return meta;
}

}  // namespace

std::string folder_or_inbox(const std::optional<std::string>& folder) {
    // An absent folder and an empty one mean the same; any other name passes through unchanged.
    return folder && !folder->empty() ? *folder : std::string(inbox_folder);
}

Result<std::optional<MailAccount>> MailStore::query_account(std::string_view id) const {
    return db_.query_one<MailAccount>(fmt::format("SELECT {} FROM mail_accounts WHERE id = ?1", account_columns), {id});
}

Result<MailAccount> MailStore::get_account(std::string_view id) const {
    auto account = TRY(query_account(id));
    // query_account leaves a missing row to its caller as an empty optional; here it becomes an
    // error, so callers can use the account without a further test.
    if (!account) return not_found("邮箱账户 {} 不存在", id);
    return std::move(*account);
}

Result<std::vector<MailAccount>> MailStore::list_accounts() const {
    return db_.query<MailAccount>(
        fmt::format("SELECT {} FROM mail_accounts ORDER BY sort_order ASC, created_at ASC", account_columns));
}

Status MailStore::insert_account(const MailAccount& a) const {
    // The values stand in the order of account_columns. A column added there needs a placeholder
    // and a value here as well.
    TRY(db_.execute(fmt::format("INSERT INTO mail_accounts ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                "?12, ?13, ?14, ?15)",
                                account_columns),
                    {a.id, a.email, a.display_name, a.credential_id, a.imap_host, a.imap_port, a.smtp_host, a.smtp_port,
                     a.use_ssl, a.enabled, a.sort_order, a.created_at, a.updated_at, a.last_synced_at, a.signature}));
    return {};
}

Result<std::optional<MailMessageMeta>> MailStore::get_cached_message(std::string_view id) const {
    return db_.query_one(fmt::format("SELECT {} FROM mail_messages WHERE id = ?1", message_columns), {id},
                         message_from);
}

Result<std::optional<CachedBody>> MailStore::read_cached_body(std::string_view id) const {
    // No row gives an empty result. A row whose two columns are NULL gives a CachedBody with both
    // fields unset, so a message without a stored body differs from an unknown one.
    return db_.query_one("SELECT body_text, body_html FROM mail_messages WHERE id = ?1", {id}, [](store::Row& row) {
        auto text = row.next<std::optional<std::string>>();
        return CachedBody{std::move(text), row.next<std::optional<std::string>>()};
    });
}

Result<std::vector<MailMessageMeta>> MailStore::list_cached_messages(std::string_view account_id,
                                                                     std::string_view folder, int64_t limit,
                                                                     int64_t offset) const {
    // The offset counts rows at the time of the call. With a limit of 50, a newer message stored
    // between the first page and the call for offset 50 pushes the old fiftieth row onto the
    // second page as well.
    return db_.query(fmt::format("SELECT {} FROM mail_messages WHERE account_id = ?1 AND folder = ?2 "
                                 "ORDER BY date DESC LIMIT ?3 OFFSET ?4",
                                 message_columns),
                     {account_id, folder, limit, offset}, message_from);
}

Status MailStore::set_message_read_flag(std::string_view id, bool read) const {
    // Stored as 1 or 0, which is what the "is_read = 0" tests of list_unread and total_unread rely
    // on.
    TRY(db_.execute("UPDATE mail_messages SET is_read = ?2 WHERE id = ?1", {id, read ? 1 : 0}));
    return {};
}

Result<std::vector<MailMessageMeta>> MailStore::list_all_inbox(int64_t limit) const {
    return db_.query(
        fmt::format("SELECT {} FROM mail_messages WHERE folder = 'inbox' ORDER BY date DESC LIMIT ?1", message_columns),
        {limit}, message_from);
}

Result<std::vector<MailMessageMeta>> MailStore::list_unread(int64_t limit) const {
    // The excluded folders must stay the same as in total_unread, or the list and the count would
    // disagree. Every other folder takes part, not only the inbox.
    return db_.query(fmt::format("SELECT {} FROM mail_messages WHERE is_read = 0 AND folder NOT IN ('sent', "
                                 "'drafts', 'trash') ORDER BY date DESC LIMIT ?1",
                                 message_columns),
                     {limit}, message_from);
}

Status MailStore::set_starred(std::string_view id, bool starred) const {
    TRY(db_.execute("UPDATE mail_messages SET is_starred = ?2 WHERE id = ?1", {id, starred ? 1 : 0}));
    return {};
}

Result<int64_t> MailStore::total_unread() const {
    int64_t sum = 0;
    // Going through the accounts leaves out rows whose account no longer exists, which list_unread
    // would still return. Disabled accounts count too. One failed query ends the call, so no
    // partial sum is returned.
    for (const auto& account : TRY(list_accounts())) {
        sum += TRY(db_.query_one<int64_t>("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND is_read = 0 "
                                          "AND folder NOT IN ('sent', 'drafts', 'trash')",
                                          {account.id}))
                   .value_or(0);
    }
    return sum;
}

Result<std::optional<int64_t>> MailStore::message_uid_validity(std::string_view id) const {
    // The two layers of optional keep two cases apart: the outer one is empty when there is no
    // row, the inner one when the row's uid_validity is NULL.
    const auto found =
        TRY(db_.query_one<std::optional<int64_t>>("SELECT uid_validity FROM mail_messages WHERE id = ?1", {id}));
    // A row that a synchronisation has just dropped vouches for no UID.
    if (!found) return not_found("邮件 {} 不存在", id);
    return *found;
}

Result<std::vector<int64_t>> MailStore::folder_uid_validities(std::string_view account_id,
                                                              std::string_view folder) const {
    // Two values mean that the folder holds rows read under different states of the mailbox. An
    // empty list means either no rows or only rows without a value.
    return db_.query<int64_t>(
        "SELECT DISTINCT uid_validity FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND uid_validity IS "
        "NOT NULL",
        {account_id, folder});
}

Result<bool> MailStore::delete_cached_message(std::string_view id) const {
    // The row count decides: 1 gives true, while 0, for an id that was already gone, gives false
    // and no error.
    return TRY(db_.execute("DELETE FROM mail_messages WHERE id = ?1", {id})) > 0;
}

}  // namespace tavik::mail
