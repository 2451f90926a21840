#pragma once

#include "base/clock.h"
#include "store/database.h"

// Reading the browsing history that the tabs write (browser/history.cpp counts the visits): the history page, deletion,
// and what the address bar offers while the user types.
namespace tavik::browsing_data {

struct HistoryEntry {
    int64_t id = 0;
    std::string env_id;
    std::string url;
    std::string title;
    int64_t visit_count = 0;
    int64_t last_visit = 0;
};
TAVIK_RECORD(HistoryEntry, id, env_id, url, title, visit_count, last_visit)

/// The rest of a known address to show after the caret, or a correction of a mistyped host.
struct AddressHint {
    std::optional<std::string> inline_completion;
    std::optional<std::string> did_you_mean;
};
TAVIK_RECORD(AddressHint, (inline_completion, key("inline")), did_you_mean)

/// The lower-case host of an address or typed text, without scheme, "www.", user, port or path; may be empty.
std::string history_host_key(std::string_view text);
/// Without the scheme and a leading "www.".
std::string_view strip_scheme_www(std::string_view text);
/// Looks like a host name with a dot: letters, digits, dots and dashes, at least four bytes.
bool host_like(std::string_view text);
/// The optimal string alignment distance, or none once it must exceed `limit`.
std::optional<size_t> edit_distance_within(std::string_view a, std::string_view b, size_t limit);

class History {
public:
    History(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    /// Newest visit first; `query` matches address or title.
    Result<std::vector<HistoryEntry>> list(std::string_view query, uint64_t offset, uint64_t limit) const;
    Status delete_url(const std::string& url) const;
    Status delete_ids(const std::vector<int64_t>& ids) const;

    /// The best-scored visits that match what was typed, one per address.
    Result<std::vector<HistoryEntry>> suggest(std::string_view query, std::optional<uint64_t> limit) const;
    Result<AddressHint> address_hint(std::string_view query, const std::vector<std::string>& extra_hosts) const;

private:
    Result<std::vector<HistoryEntry>> candidates(std::string_view typed) const;
    /// Nothing when the indexes would take longer than a pass over the table.
    Result<std::optional<std::vector<HistoryEntry>>> pair_candidates(std::string_view typed,
                                                                     const std::string& pattern) const;
    std::optional<std::string> correction(std::string_view typed, const std::vector<std::string>& extra) const;

    store::Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::browsing_data
