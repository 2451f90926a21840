#include "mail/folder_sync.h"

#include <future>
#include <set>
#include <span>

#include "base/log.h"
#include "base/random.h"
#include "base/record.h"
#include "base/text.h"
#include "mail/imap/command.h"
#include "mail/mime.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
constexpr Logger client_logger{"tavik_lib::services::mail::imap_client"};

constexpr std::string_view flag_query = "(UID FLAGS)";
constexpr std::string_view header_query = "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])";
constexpr int64_t largest_uid = std::numeric_limits<uint32_t>::max();
/// Header rows written in one transaction.
constexpr size_t rows_per_commit = 1000;
/// Headers of a first fetch parsed at a time, as they come.
constexpr size_t parsed_per_piece = 100;

/// What the cache holds of the folder before the run.
struct LocalView {
    std::set<int64_t> uids;
    enum class Validity { None, One, Inconsistent } validity = Validity::None;
    int64_t stored_validity = 0;
};

struct Mode {
    bool incremental = false;
    int64_t floor = 0;
    bool wipe_local = false;

    std::string debug_form() const {
        return incremental ? fmt::format("Incremental {{ floor: {} }}", floor)
                           : fmt::format("Initial {{ wipe_local: {} }}", wipe_local);
    }
};

struct HeaderEntry {
    int64_t uid;
    std::optional<int64_t> size;
    std::string header;
    bool seen;
    bool starred;
};

/// A fetched header as the cache takes it: read, and with the id that its row takes if it is new, both before the
/// run's transaction, which keeps other writers waiting.
struct ParsedHeader {
    int64_t uid;
    std::optional<int64_t> size;
    bool seen;
    bool starred;
    HeaderSummary summary;
    /// `to_addr` as it is stored: a list of the first recipient, in JSON.
    std::optional<std::string> to;
    std::string id;
};

struct FlagUpdate {
    int64_t uid;
    bool seen;
    bool starred;
};

/// What the server work decided, for the database work.
struct ServerWork {
    std::vector<int64_t> deletions;
    std::vector<FlagUpdate> flag_updates;
    std::vector<HeaderEntry> headers;
    size_t left_for_later = 0;
};

Result<LocalView> local_view(store::Database& db, std::string_view account_id, std::string_view folder) {
    using Row = std::pair<int64_t, std::optional<int64_t>>;
    const auto rows = TRY(db.query("SELECT uid, uid_validity FROM mail_messages WHERE account_id = ?1 AND folder = ?2",
                                   {account_id, folder}, [](store::Row& row) {
                                       auto uid = row.next<int64_t>();
                                       return Row{uid, row.next<std::optional<int64_t>>()};
                                   }));
    LocalView view;
    std::set<int64_t> validities;
    for (const auto& [uid, validity] : rows) {
        if (uid >= 0 && uid <= largest_uid) view.uids.insert(uid);
        if (validity) validities.insert(*validity);
    }
    if (validities.size() == 1 && *validities.begin() >= 0 && *validities.begin() <= largest_uid) {
        view.validity = LocalView::Validity::One;
        view.stored_validity = *validities.begin();
    } else if (!validities.empty()) {
        view.validity = LocalView::Validity::Inconsistent;
    }
    return view;
}

Mode decide(const LocalView& local, const imap::MailboxState& state) {
    if (local.uids.empty()) return {};
    const Mode incremental{.incremental = true, .floor = *local.uids.begin()};
    switch (local.validity) {
        case LocalView::Validity::None:
            return incremental;
        case LocalView::Validity::One:
            if (!state.uid_validity || *state.uid_validity == local.stored_validity) return incremental;
            return {.wipe_local = true};
        case LocalView::Validity::Inconsistent:
            return {.wipe_local = true};
    }
    return {.wipe_local = true};
}

bool counts(const imap::FetchedMessage& message) {
    return message.uid && !message.has_flag("\\Deleted");
}

/// Complete when the answers are one gap-free run that reaches EXISTS.
bool complete(const std::vector<imap::FetchedMessage>& answers, uint32_t exists) {
    if (answers.empty()) return exists == 0;
    const auto [low, high] = std::ranges::minmax(answers, {}, &imap::FetchedMessage::sequence);
    return high.sequence >= exists && high.sequence - low.sequence + 1 == answers.size();
}

/// Only answers to what was asked are stored: a server may send anything.
using Asked = std::function<bool(const imap::FetchedMessage&)>;

void take_headers(std::vector<imap::FetchedMessage>& fetched, const Asked& asked, ServerWork& work) {
    for (auto& message : fetched) {
        if (!counts(message) || !asked(message)) continue;
        work.headers.push_back({.uid = *message.uid,
                                .size = message.size,
                                .header = std::move(message.header).value_or(""),
                                .seen = message.has_flag("\\Seen"),
                                .starred = message.has_flag("\\Flagged")});
    }
}

Failure header_fetch_failed(const AppError& error) {
    return custom_error("IMAP 拉取邮件头失败: {}", error.text);
}

Status fetch_headers(ImapSession& session, std::string_view uid_set, const std::set<int64_t>& uids, ServerWork& work) {
    auto fetched = session.fetch(true, uid_set, header_query, uids.size());
    if (!fetched) return header_fetch_failed(fetched.error());
    take_headers(
        *fetched, [&](const imap::FetchedMessage& message) { return uids.contains(*message.uid); }, work);
    return {};
}

Result<ServerWork> incremental_pass(ImapSession& session, const LocalView& local, const imap::MailboxState& state,
                                    int64_t floor, std::string_view folder) {
    ServerWork work;
    std::vector<imap::FetchedMessage> answers;
    if (state.exists > 0) {
        // A mailbox answers once for each message it holds at most.
        auto fetched = session.fetch(true, fmt::format("{}:*", floor), flag_query, state.exists);
        if (!fetched) return custom_error("IMAP 拉取邮件标记失败: {}", fetched.error().text);
        answers = std::move(*fetched);
    }

    std::set<int64_t> walked;
    std::vector<int64_t> new_uids;
    for (const auto& answer : answers) {
        if (!counts(answer) || *answer.uid < floor || !walked.insert(*answer.uid).second) continue;
        if (local.uids.contains(*answer.uid)) {
            work.flag_updates.push_back({*answer.uid, answer.has_flag("\\Seen"), answer.has_flag("\\Flagged")});
        } else {
            new_uids.push_back(*answer.uid);
        }
    }
    for (const auto uid : local.uids) {
        if (uid >= floor && !walked.contains(uid)) work.deletions.push_back(uid);
    }
    if (!work.deletions.empty() && !complete(answers, state.exists)) {
        client_logger.warn("收信同步: folder={} 服务器回应不完整（exists={}），本轮跳过删除 {} 封，下轮再对照", folder,
                           state.exists, work.deletions.size());
        work.deletions.clear();
    }

    std::ranges::sort(new_uids, std::greater{});
    new_uids.erase(std::unique(new_uids.begin(), new_uids.end()), new_uids.end());
    if (new_uids.size() > FolderSync::new_messages_per_run) {
        work.left_for_later = new_uids.size() - FolderSync::new_messages_per_run;
        new_uids.resize(FolderSync::new_messages_per_run);
    }
    const std::set<int64_t> asked(new_uids.begin(), new_uids.end());
    for (const auto& set : imap::uid_set_string(new_uids)) TRY(fetch_headers(session, set, asked, work));
    return work;
}

/// Each header with the id that its row takes if it is new, one call for random bytes each, and its recipient as it is
/// stored. On one thread: the parser's objects share locks and counters, and four threads parsed a run only 1.3 times
/// as fast as one.
std::vector<ParsedHeader> parse_headers(std::span<const HeaderEntry> entries) {
    std::vector<ParsedHeader> parsed;
    parsed.reserve(entries.size());
    for (const auto& entry : entries) {
        auto summary = parse_header_block(entry.header);
        auto to = summary.first_to ? std::optional(dump_record(std::vector{*summary.first_to})) : std::nullopt;
        parsed.push_back({.uid = entry.uid,
                          .size = entry.size,
                          .seen = entry.seen,
                          .starred = entry.starred,
                          .summary = std::move(summary),
                          .to = std::move(to),
                          .id = new_uuid()});
    }
    return parsed;
}

using StoreHeaders = std::function<Status(const std::vector<ParsedHeader>&)>;

/// Newest first, in runs of one commit each, each stored while the next is fetched. The headers are parsed in small
/// pieces as they come, while the server sends the rest, so that once the last has come only the last run is left to
/// store; no more than two runs are held, parsed, so memory stays flat however large the first fetch. The requests go
/// one ahead of the answers, so that the server is never idle between runs. A fetch that breaks off leaves the newest
/// messages that came cached, as a smaller first fetch would have. The session logs out as soon as the last answer is
/// in.
Status initial_pass(ImapSession& session, const imap::MailboxState& state, uint32_t limit, const StoreHeaders& store) {
    if (state.exists == 0 || limit == 0) {
        (void)session.logout();
        return {};
    }
    const uint32_t oldest = state.exists > limit ? state.exists - limit + 1 : 1;
    std::vector<std::string> ranges;
    for (uint32_t last = state.exists;;) {
        const uint32_t first = last - oldest + 1 > rows_per_commit ? last - rows_per_commit + 1 : oldest;
        ranges.push_back(fmt::format("{}:{}", first, last));
        if (first == oldest) break;
        last = first - 1;
    }
    // The run being filled, and the one before it, being stored. Each is taken at its full size at once: grown as it
    // filled, it took and dropped a block of every size on the way.
    std::vector<ParsedHeader> run;
    run.reserve(rows_per_commit);
    std::future<Status> storing;
    const auto stored = [&]() -> Status { return storing.valid() ? storing.get() : Status(); };
    const auto hand_on = [&]() -> Status {
        TRY(stored());
        storing = std::async(std::launch::async, [&store, full = std::exchange(run, {})] { return store(full); });
        run.reserve(rows_per_commit);
        return {};
    };
    std::optional<AppError> store_failure;
    const auto asked = [&](const imap::FetchedMessage& message) {
        return message.sequence >= oldest && message.sequence <= state.exists;
    };
    const auto take = [&](std::vector<imap::FetchedMessage> messages) -> Status {
        ServerWork work;
        take_headers(messages, asked, work);
        for (auto& header : parse_headers(work.headers)) {
            run.push_back(std::move(header));
            if (run.size() < rows_per_commit) continue;
            if (auto handed = hand_on(); !handed) {
                store_failure = handed.error();
                return handed;
            }
        }
        return {};
    };
    const auto fetched =
        session.fetch_each(false, ranges, header_query, parsed_per_piece, state.exists - oldest + 1, take);
    if (store_failure) return fail(std::move(*store_failure));
    // The server has nothing more to send; its goodbye need not wait for the last run to be stored.
    if (fetched) (void)session.logout();
    if (!run.empty()) TRY(hand_on());
    TRY(stored());
    if (!fetched) return header_fetch_failed(fetched.error());
    return {};
}

/// Whether the run may tell the user about this message.
bool may_announce(const Mode& mode, const LocalView& local, int64_t uid) {
    if (!mode.incremental) return !mode.wipe_local;
    return local.uids.empty() || uid > *local.uids.rbegin();
}

/// The cache's side of one run, once the server work is done.
class CacheWriter {
public:
    CacheWriter(store::Database& db, const MailAccount& account, const std::string& folder, int64_t now)
        : db_(db), account_(account), folder_(folder), now_(now) {}

    Result<int64_t> wipe() {
        const auto wiped =
            TRY(db_.execute("DELETE FROM mail_messages WHERE account_id = ?1 AND folder = ?2", {account_.id, folder_}));
        logger.warn("收信同步: account={} folder={} UIDVALIDITY 已变化，本地 {} 封作废重拉", account_.email, folder_,
                    wiped);
        return wiped;
    }

    Result<int64_t> delete_gone(const std::vector<int64_t>& uids) {
        return db_.transaction([&]() -> Result<int64_t> {
            int64_t count = 0;
            for (const auto uid : uids)
                count += TRY(db_.execute("DELETE FROM mail_messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                                         {account_.id, folder_, uid}));
            return count;
        });
    }

    Result<int64_t> copy_flags(const std::vector<FlagUpdate>& updates) {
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

    /// Inserts the message, or takes only its flags when it is cached already; says whether it was. Called inside the
    /// run's transaction, so that nothing comes between the insert and the update. The insert tells by its count of
    /// changes whether the row was new: reading an answer back from it would make the engine journal every page that
    /// the statement touches, which cost a third of the insert.
    Result<bool> store_header(const ParsedHeader& header, std::optional<uint32_t> uid_validity) {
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

    using Stored = std::function<void(const ParsedHeader&, bool cached)>;

    /// One commit, and so one sync of the disk, for each run of rows rather than each row. A row that fails leaves the
    /// rows before it stored, and ends the run with its error. The headers come parsed, since the transaction keeps
    /// other writers waiting.
    Status store_headers(const std::vector<ParsedHeader>& headers, std::optional<uint32_t> uid_validity,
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

    /// Rows written before the server reported a UIDVALIDITY take it now.
    Status stamp_validity(uint32_t uid_validity) {
        TRY(
            db_.execute("UPDATE mail_messages SET uid_validity = ?3 WHERE account_id = ?1 AND folder = ?2 AND "
                        "(uid_validity IS NULL OR uid_validity != ?3)",
                        {account_.id, folder_, uid_validity}));
        return {};
    }

    /// Only the newest messages keep their bodies; a failure here costs nothing but space.
    void trim_bodies() {
        (void)db_.execute(
            "UPDATE mail_messages SET body_text = NULL, body_html = NULL WHERE account_id = ?1 AND folder = ?2 AND "
            "(body_text IS NOT NULL OR body_html IS NOT NULL) AND id NOT IN ( SELECT id FROM mail_messages WHERE "
            "account_id = ?1 AND folder = ?2 ORDER BY date DESC LIMIT ?3 )",
            {account_.id, folder_, FolderSync::bodies_kept_per_folder});
    }

    Status stamp_account() {
        TRY(db_.execute("UPDATE mail_accounts SET last_synced_at = ?2, updated_at = ?2 WHERE id = ?1",
                        {account_.id, now_}));
        return {};
    }

private:
    store::Database& db_;
    const MailAccount& account_;
    const std::string& folder_;
    const int64_t now_;
};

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
    if (!selected) return custom_error("IMAP 选择文件夹 '{}' 失败: {}", to_utf8_lossy(mailbox), selected.error().text);
    const auto state = *selected;
    const auto mode = decide(local, state);

    CacheWriter cache(store_.db(), account, folder, clock_.unix_seconds());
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
