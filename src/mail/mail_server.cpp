/*
 * Runs single operations against an account's IMAP server: pushing flags, fetching, moving or
 * purging a message, storing a draft, and probing a login or a folder. Each one reads the account
 * row, obtains its secret and logs in afresh, so no session is shared between calls. Operations on
 * a cached message also resolve and select its folder, then compare UIDVALIDITY before using the
 * UID, since the same number may name another message under a different value. The result of a
 * logout is dropped, so it can't turn finished work into an error.
 */
#include "mail/mail_server.h"

#include "base/log.h"
#include "base/text.h"
#include "mail/advice.h"
#include "mail/imap/command.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
constexpr Logger client_logger{"tavik_lib::services::mail::imap_client"};

}  // namespace

Result<MailServer::Opened> MailServer::open_folder(std::string_view account_id, std::string_view folder,
                                                   const std::vector<int64_t>& cached_validities,
                                                   std::stop_token stop) const {
    auto account = TRY(store_.get_account(account_id));
    auto auth = TRY(secrets_(account));
    // Obtained before the connection is made, so an account whose secret can't be had costs no
    // network traffic.
    auto session = TRY(ImapSession::connect_login(
        dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop, options_));
    auto mailbox = TRY(session.resolve_mailbox_name(folder));
    // UID commands act on the selected mailbox, so this must come before them. Its answer also
    // carries the state that the UIDVALIDITY check below needs.
    const auto state = session.select(mailbox);
    if (!state)
        return custom_error("IMAP 选择文件夹 '{}' 失败: {}", to_utf8_lossy(mailbox),
                            friendly_network_error(state.error().text));
    // Each value is checked in turn, and the first to fail ends the call before the caller gets a
    // session. An empty list checks nothing.
    for (const auto validity : cached_validities) TRY(check_uid_validity(*state, validity));
    return Opened{std::move(account), std::move(session), std::move(mailbox)};
}

Result<MailServer::Opened> MailServer::open_message_folder(const MailMessageMeta& message, std::stop_token stop) const {
    const auto validity = TRY(store_.message_uid_validity(message.id));
    std::vector<int64_t> validities;
    // A row stored without a UIDVALIDITY leaves the list empty, so there is nothing to compare. A
    // row that is gone has already failed above, before any connection.
    if (validity) validities.push_back(*validity);
    return open_folder(message.account_id, message.folder, validities, stop);
}

void MailServer::push_flag(std::string_view account_id, const std::vector<FlagGroup>& groups, PushedFlag flag, bool on,
                           std::stop_token stop) const {
    const std::string_view name = flag == PushedFlag::Seen ? "\\Seen" : "\\Flagged";
    // The sign makes the change relative: "+FLAGS (\Seen)" adds that one flag and "-FLAGS (\Seen)"
    // takes it away. Without a sign the server would replace the message's other flags too.
    const auto change = fmt::format("{}FLAGS ({})", on ? '+' : '-', name);
    for (const auto& group : groups) {
        // A group that yields no set is skipped before a login is spent on it.
        const auto sets = imap::uid_set_string(group.uids);
        if (sets.empty()) continue;
        // The lambda gives TRY a scope of its own: an early return leaves this group, not
        // push_flag, and the loop goes on. Sets stored before a failure stay changed on the
        // server.
        const auto pushed = [&]() -> Status {
            auto opened = TRY(open_folder(account_id, group.folder, group.uid_validities, stop));
            for (const auto& set : sets) {
                const auto stored = opened.session.uid_store(set, change);
                if (!stored)
                    return custom_error("IMAP 更新{}失败: {}", flag == PushedFlag::Seen ? "已读标记" : "星标",
                                        friendly_network_error(stored.error().text));
            }
            (void)opened.session.logout();
            return {};
        }();
        if (!pushed)
            logger.warn("{} 同步到服务器失败（本地已改）: folder={}: {}", name, group.folder, pushed.error().text);
    }
}

Result<std::string> MailServer::fetch_raw(const MailMessageMeta& message, bool peek, std::stop_token stop) const {
    auto opened = TRY(open_message_folder(message, stop));
    const auto fetched =
        opened.session.fetch(true, fmt::format("{}", message.uid), peek ? "(BODY.PEEK[])" : "(BODY[])", 1);
    if (!fetched) return custom_error("IMAP 拉取邮件正文失败: {}", friendly_network_error(fetched.error().text));
    (void)opened.session.logout();
    // The first fitting body wins. An answer that names no UID is accepted, as only one message
    // was asked for.
    for (const auto& answer : *fetched) {
        // Servers may add unasked FETCH answers for other messages, such as a flag change.
        if (answer.body && (!answer.uid || *answer.uid == message.uid)) return *answer.body;
    }
    // A fetch can succeed and still bring no body for this UID. That is reported as not found, not
    // as an empty message.
    return not_found("邮件 UID {} 不存在或无正文", message.uid);
}

Status MailServer::move(const MailMessageMeta& message, std::string_view destination, std::stop_token stop) const {
    auto account = TRY(store_.get_account(message.account_id));
    auto auth = TRY(secrets_(account));
    auto session = TRY(ImapSession::connect_login(
        dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop, options_));
    // Both names are resolved before the select, so a destination that can't be resolved ends the
    // call while the source is still untouched.
    const auto target = TRY(session.resolve_mailbox_name(destination));
    const auto source = TRY(session.resolve_mailbox_name(message.folder));
    const auto state = session.select(source);
    if (!state)
        return custom_error("IMAP 选择文件夹 '{}' 失败: {}", to_utf8_lossy(source),
                            friendly_network_error(state.error().text));
    // This has to stand between the select, which supplies the state, and the move, which would
    // otherwise act on whatever message now has the number.
    TRY(check_uid_validity(*state, TRY(store_.message_uid_validity(message.id))));
    const auto moved = session.uid_move(message.uid, target);
    if (!moved)
        return custom_error("IMAP 移动邮件到 '{}' 失败: {}", to_utf8_lossy(target),
                            friendly_network_error(moved.error().text));
    (void)session.logout();
    // Only the server has changed here; the cached row still holds the old folder and UID until
    // the caller deals with it.
    return {};
}

Status MailServer::purge(const MailMessageMeta& message, std::stop_token stop) const {
    auto opened = TRY(open_message_folder(message, stop));
    const auto flagged = opened.session.uid_store(fmt::format("{}", message.uid), "+FLAGS (\\Deleted)");
    if (!flagged) return custom_error("IMAP 标记删除失败: {}", friendly_network_error(flagged.error().text));
    const auto listed = opened.session.capabilities();
    // UID EXPUNGE belongs to UIDPLUS. A plain EXPUNGE would also remove every other message in the
    // folder that is flagged deleted, so without the extension the flag alone has to do, and the
    // call still succeeds. A capability list that can't be read takes the same path.
    if (listed && std::ranges::find(*listed, "UIDPLUS") != listed->end()) {
        const auto expunged = opened.session.uid_expunge(message.uid);
        if (!expunged) return custom_error("IMAP UID EXPUNGE 失败: {}", friendly_network_error(expunged.error().text));
    } else {
        client_logger.info("服务器 {} 不支持 UIDPLUS：uid={} 只打删除标记，不清除整个文件夹", opened.account.imap_host,
                           message.uid);
    }
    (void)opened.session.logout();
    return {};
}

Status MailServer::save_draft(const SendMailInput& input, int64_t unix_seconds, std::stop_token stop) const {
    const auto account = TRY(store_.get_account(input.account_id));
    auto auth = TRY(secrets_(account));
    // The mail is composed before the login, so an input that can't be built fails without a
    // connection.
    const auto mail = TRY(build_attachment_part(account, input));
    const auto message = TRY(build_mime_message(mail, unix_seconds));
    auto session = TRY(ImapSession::connect_login(
        dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop, options_));
    const auto drafts = TRY(session.resolve_mailbox_name("drafts"));
    const auto stored = session.append_draft(drafts, message.bytes);
    if (!stored)
        return custom_error("IMAP 存草稿到 '{}' 失败: {}", to_utf8_lossy(drafts),
                            friendly_network_error(stored.error().text));
    (void)session.logout();
    logger.info("草稿已保存到服务器 Drafts: account={}", account.email);
    return {};
}

Status MailServer::test_connection(std::string_view account_id, std::stop_token stop) const {
    const auto account = TRY(store_.get_account(account_id));
    auto auth = TRY(secrets_(account));
    // Uses the saved account row and its secret, as the real operations do, so it tests what is
    // stored.
    return imap_test_login(dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop,
                           options_);
}

Result<bool> MailServer::has_folder(std::string_view account_id, std::string_view folder, std::stop_token stop) const {
    auto account = TRY(store_.get_account(account_id));
    auto auth = TRY(secrets_(account));
    auto session = TRY(ImapSession::connect_login(
        dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop, options_));
    // Kept as a result instead of going through TRY at once, so that the logout runs on failure
    // too.
    const auto mailbox = session.resolve_mailbox_name(folder);
    (void)session.logout();
    // Only NotFound becomes false. Any other error goes to the caller, so a broken connection
    // isn't mistaken for a missing folder.
    if (!mailbox && mailbox.error().kind == ErrorKind::NotFound) return false;
    TRY(mailbox);
    return true;
}

}  // namespace tavik::mail
