#pragma once

#include <functional>
#include <span>

#include "mail/imap/session.h"
#include "mail/mime.h"
#include "mail/sync/plan.h"

// The server's half of a run: what it asks the server, and what it takes of the answers. Nothing here writes the cache.
namespace tavik::mail::sync {

/// Header rows written in one transaction.
inline constexpr size_t rows_per_commit = 1000;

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

/// Flags of every message from the floor up, headers of the new ones: at most `FolderSync::new_messages_per_run`, the
/// newest first.
Result<ServerWork> incremental_pass(ImapSession& session, const LocalView& local, const imap::MailboxState& state,
                                    int64_t floor, std::string_view folder);

/// Each header with the id that its row takes if it is new, and its recipient as it is stored.
std::vector<ParsedHeader> parse_headers(std::span<const HeaderEntry> entries);

using StoreHeaders = std::function<Status(const std::vector<ParsedHeader>&)>;

/// The newest `limit` messages of a folder that the cache holds nothing of, handed to `store` in runs of one commit.
Status initial_pass(ImapSession& session, const imap::MailboxState& state, uint32_t limit, const StoreHeaders& store);

}  // namespace tavik::mail::sync
