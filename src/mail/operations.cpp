/*
 * Carries out changes to cached messages and brings the mail server in line with them. A message
 * id is resolved through the cache to the account, folder and UID that the server side needs. Flag
 * changes are written locally and then handed to the flag pushes, while moves and purges wait for
 * the server and drop the cached row afterwards. The bulk operations work on the table with SQL
 * and push the UIDs that they found unread.
 */
#include "mail/operations.h"

#include <map>

#include "base/log.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
constexpr std::string_view trash_folder = "trash";

}  // namespace

// Keeps two failures apart: the store's own error is passed on, and an id without a row becomes
// "not found".
Result<MailMessageMeta> MessageOperations::cached(std::string_view message_id) const {
    auto message = TRY(store_.get_cached_message(message_id));
    if (!message) return not_found("邮件 {} 不存在", message_id);
    return std::move(*message);
}

// Hands `done` back unchanged, so the caller's `TRY` still fails after a rebuilt mailbox; the
// operation isn't repeated here. Success and other errors pass through without a synchronisation.
Status MessageOperations::resynchronise_after(Status done, const MailMessageMeta& message) const {
    if (done || !is_rebuilt_mailbox(done.error())) return done;
    // The account and folder are copied because the task can outlive `message`. It also uses
    // `this`, which must live until the task has run.
    pool_.spawn([this, account = message.account_id, folder = message.folder](std::stop_token stop) {
        const auto synced = sync_.sync(account, folder, std::nullopt, stop);
        if (!synced) logger.warn("UIDVALIDITY 变化后重新同步失败: folder={}: {}", folder, synced.error().text);
    });
    return done;
}

// The result tells only whether the cache was changed. If the row can't be read back afterwards,
// nothing is pushed and the call still succeeds.
Status MessageOperations::set_read(std::string_view message_id, bool read) const {
    TRY(store_.set_message_read_flag(message_id, read));
    const auto message = store_.get_cached_message(message_id);
    if (message && *message)
        pushes_.start((*message)->account_id, {{(*message)->folder, {(*message)->uid}}}, PushedFlag::Seen, read);
    return {};
}

Status MessageOperations::set_starred(std::string_view message_id, bool starred) const {
    TRY(store_.set_starred(message_id, starred));
    // Kept on the server, or the next synchronisation would take its flags and drop the star.
    const auto message = store_.get_cached_message(message_id);
    if (message && *message)
        pushes_.start((*message)->account_id, {{(*message)->folder, {(*message)->uid}}}, PushedFlag::Flagged, starred);
    return {};
}

Result<int64_t> MessageOperations::mark_folder_read(std::string_view account_id, std::string_view folder) const {
    // The UIDs have to be read before the update: afterwards no row matches `is_read = 0`, and
    // there would be nothing to push.
    auto uids = TRY(store_.db().query<int64_t>(
        "SELECT uid FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND is_read = 0", {account_id, folder}));
    const auto changed = TRY(store_.db().execute(
        "UPDATE mail_messages SET is_read = 1 WHERE account_id = ?1 AND folder = ?2 AND is_read = 0",
        {account_id, folder}));
    pushes_.start(std::string(account_id), {{std::string(folder), std::move(uids)}}, PushedFlag::Seen, true);
    return changed;
}

Result<int64_t> MessageOperations::mark_all_accounts_read() const {
    struct Unread {
        std::string account_id;
        std::string folder;
        int64_t uid;
    };
    // One transaction covers the query and the update, and both use the same condition, so the
    // rows returned are the rows marked. The pushes start only after it has succeeded.
    const auto rows = TRY(store_.db().transaction([&]() -> Result<std::vector<Unread>> {
        auto found = TRY(store_.db().query(
            "SELECT account_id, folder, uid FROM mail_messages WHERE is_read = 0 AND folder NOT IN ('sent', 'drafts', "
            "'trash')",
            {}, [](store::Row& row) {
                Unread unread;
                unread.account_id = row.next<std::string>();
                unread.folder = row.next<std::string>();
                unread.uid = row.next<int64_t>();
                return unread;
            }));
        TRY(store_.db().execute(
            "UPDATE mail_messages SET is_read = 1 WHERE is_read = 0 AND folder NOT IN ('sent', 'drafts', 'trash')"));
        return found;
    }));
    // A UID means something only within its account and folder. Rows (a, inbox, 5), (a, inbox, 9),
    // (a, work, 2) and (b, inbox, 5) become one push for a with two groups and one push for b with
    // one group.
    std::map<std::string, std::map<std::string, std::vector<int64_t>>> grouped;
    for (const auto& row : rows) grouped[row.account_id][row.folder].push_back(row.uid);
    for (auto& [account, folders] : grouped) {
        std::vector<FlagGroup> groups;
        for (auto& [folder, uids] : folders) groups.push_back({folder, std::move(uids)});
        pushes_.start(account, std::move(groups), PushedFlag::Seen, true);
    }
    logger.info("全部账户标记已读: {} 封", rows.size());
    return static_cast<int64_t>(rows.size());
}

Status MessageOperations::remove(std::string_view message_id, std::stop_token stop) const {
    const auto message = TRY(cached(message_id));
    // The folder in the cached row decides: a message already in the trash is purged, and one from
    // elsewhere is moved there.
    const auto done =
        message.folder == trash_folder ? server_.purge(message, stop) : server_.move(message, trash_folder, stop);
    // A refusal returns here, so the cached row stays while the server still has the message where
    // it was.
    TRY(resynchronise_after(done, message));
    TRY(store_.delete_cached_message(message_id));
    logger.info("邮件已删除: id={} folder={}", message_id, message.folder);
    return {};
}

Status MessageOperations::archive(std::string_view message_id, std::stop_token stop) const {
    const auto message = TRY(cached(message_id));
    // The same order as in `remove`: the row leaves the cache only after the move succeeded.
    TRY(resynchronise_after(server_.move(message, "archive", stop), message));
    TRY(store_.delete_cached_message(message_id));
    logger.info("邮件已归档: id={} folder={}", message_id, message.folder);
    return {};
}

}  // namespace tavik::mail
