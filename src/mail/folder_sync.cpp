#include "mail/folder_sync.h"

#include "base/log.h"
#include "base/text.h"
#include "mail/advice.h"
#include "mail/sync/cache_writer.h"
#include "mail/sync/plan.h"

namespace tavik::mail {
namespace {

using namespace sync;

constexpr Logger logger{"tavik_lib::services::mail"};

NewMailEntry news_of(const HeaderSummary& parsed) {
    return {.from = parsed.from_name.value_or(parsed.from_addr.value_or("未知发件人")),
            .subject = parsed.subject.value_or("(无主题)")};
}

}  // namespace

void NewMail::add(NewMail later) {
    count += later.count;
    if (!first) first = std::move(later.first);
}

Result<NewMail> FolderSync::sync(std::string_view account_id, std::string_view requested,
                                 std::optional<uint32_t> initial_limit, std::stop_token stop) const {
    const std::string folder =
        equals_ignoring_ascii_case(requested, inbox_folder) ? std::string(inbox_folder) : std::string(requested);
    const auto account = TRY(store_.get_account(account_id));
    auto auth = TRY(secrets_(account));
    const auto local = TRY(local_view(store_.db(), account.id, folder));

    auto session = TRY(ImapSession::connect_login(
        dialer_, {account.imap_host, account.imap_port, account.email, std::move(auth)}, stop, options_));
    const auto mailbox = TRY(session.resolve_mailbox_name(folder));
    auto selected = session.select(mailbox);
    if (!selected)
        return custom_error("IMAP 选择文件夹 '{}' 失败: {}", to_utf8_lossy(mailbox),
                            friendly_network_error(selected.error().text));
    const auto state = *selected;
    const auto mode = decide(local, state);

    MailCacheWriter cache(store_.db(), account, folder, clock_.unix_seconds());
    NewMail news;
    size_t fetched = 0;
    const StoreHeaders store = [&](const std::vector<ParsedHeader>& headers) {
        fetched += headers.size();
        return cache.store_headers(headers, state.uid_validity, [&](const ParsedHeader& header, bool cached) {
            if (!cached && !header.seen && may_announce(mode, local, header.uid))
                news.add({.count = 1, .first = news_of(header.summary)});
        });
    };
    int64_t deleted = 0;
    int64_t flags_changed = 0;
    size_t left_for_later = 0;
    if (mode.incremental) {
        // Nothing in the cache changes until the server's half is over.
        const auto work = TRY(incremental_pass(session, local, state, mode.floor, folder));
        (void)session.logout();
        deleted = TRY(cache.delete_gone(work.deletions));
        flags_changed = TRY(cache.copy_flags(work.flag_updates));
        TRY(store(parse_headers(work.headers)));
        left_for_later = work.left_for_later;
    } else {
        // Rows read under another UIDVALIDITY name other messages, or none: they go whatever happens next.
        if (mode.wipe_local) deleted = TRY(cache.wipe());
        TRY(initial_pass(session, state, initial_limit.value_or(default_initial_limit), store));
    }
    // A first run found the folder empty, or emptied it: every row of it is one that the run wrote, each with the
    // UIDVALIDITY and none with a body (one opened meanwhile is trimmed by the next run). Both would read every row,
    // which on a large folder fills the page cache with the whole folder.
    if (mode.incremental && state.uid_validity) TRY(cache.stamp_validity(*state.uid_validity));
    if (mode.incremental) cache.trim_bodies();
    TRY(cache.stamp_account());

    logger.info("收信同步: account={} folder={} 模式={} 拉取={} 删除={} 标记更新={} 新未读={} 留待下轮={}",
                account.email, folder, mode.debug_form(), fetched, deleted, flags_changed, news.count, left_for_later);
    return news;
}

}  // namespace tavik::mail
