#include "mail/sync/passes.h"

#include <future>

#include "base/log.h"
#include "base/random.h"
#include "base/record.h"
#include "mail/advice.h"
#include "mail/folder_sync.h"
#include "mail/imap/command.h"

namespace tavik::mail::sync {
namespace {

constexpr Logger client_logger{"tavik_lib::services::mail::imap_client"};

constexpr std::string_view flag_query = "(UID FLAGS)";
constexpr std::string_view header_query = "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])";
/// Headers of a first fetch parsed at a time, as they come.
constexpr size_t parsed_per_piece = 100;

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
    return custom_error("IMAP 拉取邮件头失败: {}", friendly_network_error(error.text));
}

Status fetch_headers(ImapSession& session, std::string_view uid_set, const std::set<int64_t>& uids, ServerWork& work) {
    auto fetched = session.fetch(true, uid_set, header_query, uids.size());
    if (!fetched) return header_fetch_failed(fetched.error());
    take_headers(
        *fetched, [&](const imap::FetchedMessage& message) { return uids.contains(*message.uid); }, work);
    return {};
}

}  // namespace

Result<ServerWork> incremental_pass(ImapSession& session, const LocalView& local, const imap::MailboxState& state,
                                    int64_t floor, std::string_view folder) {
    ServerWork work;
    std::vector<imap::FetchedMessage> answers;
    if (state.exists > 0) {
        // A mailbox answers once for each message it holds at most.
        auto fetched = session.fetch(true, fmt::format("{}:*", floor), flag_query, state.exists);
        if (!fetched) return custom_error("IMAP 拉取邮件标记失败: {}", friendly_network_error(fetched.error().text));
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

}  // namespace tavik::mail::sync
