#include "browsing_data/history_queries.h"

#include <cmath>

#include "base/text.h"

namespace tavik::browsing_data {
namespace {

constexpr std::string_view columns = "id, env_id, url, title, visit_count, last_visit";
constexpr uint64_t longest_history_page = 500;
constexpr int64_t candidate_rows = 200;
constexpr int64_t correction_rows = 2000;
/// The most visited rows looked through first, before the search index is asked.
constexpr int64_t early_rows = 8'000;
/// The search index is cut into pieces of three characters: a shorter text can't use it.
constexpr size_t shortest_indexed_text = 3;
/// Pieces of a long text asked of the search index; more would find hardly fewer rows.
constexpr size_t most_pieces = 16;
/// Pieces that begin with a pair of letters, past which the parser's time would outgrow a pass over the table.
constexpr size_t most_pair_pieces = 1'000;
constexpr size_t most_extra_hosts = 2000;
constexpr uint64_t most_suggestions = 20;
constexpr uint64_t default_suggestions = 6;
constexpr double seconds_per_day = 86'400;
constexpr double recency_half_life_days = 3;

std::string like_pattern(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

/// One phrase of the search index: the text as it is, its quotes doubled.
std::string fts_phrase(std::string_view text) {
    return fmt::format("\"{}\"", replace_all(text, "\"", "\"\""));
}

/// Rows that hold the text hold every three-letter piece of it, so pieces side by side, and the last, find them all
/// (with others, which the rows' own test then drops) at a fraction of the cost of matching the whole phrase. A
/// longer text gives only the first of them: the index's parser takes time that grows with the square of their number.
std::string fts_pieces(std::string_view text) {
    const auto letters = to_code_points(text);
    auto piece = [&](size_t start) {
        std::string bytes;
        for (size_t i = start; i < start + shortest_indexed_text; ++i) append_utf8(bytes, letters[i]);
        return fts_phrase(bytes);
    };
    std::vector<std::string> pieces;
    size_t start = 0;
    for (; start + shortest_indexed_text <= letters.size() && pieces.size() + 1 < most_pieces;
         start += shortest_indexed_text)
        pieces.push_back(piece(start));
    if (start < letters.size()) pieces.push_back(piece(letters.size() - shortest_indexed_text));
    return join(pieces, " AND ");
}

std::string_view cut_at_first_of(std::string_view text, std::string_view characters) {
    return text.substr(0, std::min(text.find_first_of(characters), text.size()));
}

double score(const HistoryEntry& row, std::string_view typed, int64_t now) {
    const auto visits = static_cast<double>(std::max<int64_t>(row.visit_count, 1));
    const auto age_days = static_cast<double>(std::max<int64_t>(now - row.last_visit, 0)) / seconds_per_day;
    const double base = std::log(1 + visits) + 2 / (1 + age_days / recency_half_life_days);
    if (strip_scheme_www(ascii_lower(row.url)).starts_with(typed)) return base * 3;
    if (ascii_lower(row.title).starts_with(typed)) return base * 1.5;
    return base;
}

bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Two ASCII characters, which the indexes find as they are in lower case.
bool is_letter_pair(std::string_view text) {
    return text.size() == 2 && is_ascii_text(text);
}

/// One row per address, the best-scored one, best first.
std::vector<HistoryEntry> ranked(const std::vector<HistoryEntry>& rows, std::string_view typed, uint64_t wanted,
                                 int64_t now) {
    struct Scored {
        double score;
        const HistoryEntry* entry;
    };
    std::vector<Scored> best;
    std::map<std::string_view, size_t, std::less<>> by_url;
    for (const auto& row : rows) {
        const auto value = score(row, typed, now);
        auto [kept, fresh] = by_url.try_emplace(row.url, best.size());
        if (fresh) {
            best.push_back({value, &row});
        } else if (value > best[kept->second].score) {
            best[kept->second] = {value, &row};
        }
    }
    std::sort(best.begin(), best.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.entry->last_visit > b.entry->last_visit;
    });
    std::vector<HistoryEntry> suggestions;
    for (size_t i = 0; i < best.size() && i < wanted; ++i) suggestions.push_back(*best[i].entry);
    return suggestions;
}

}  // namespace

std::string history_host_key(std::string_view text) {
    std::string key = ascii_lower(trim(text));
    std::string_view rest = key;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    rest = cut_at_first_of(rest, "/?#");
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    rest = cut_at_first_of(rest, ":");
    return std::string(strip_end(rest, "."));
}

std::string_view strip_scheme_www(std::string_view text) {
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    if (text.starts_with("www.")) text.remove_prefix(4);
    return text;
}

bool host_like(std::string_view text) {
    return text.size() >= 4 && contains(text, '.') && !text.starts_with('.') && !text.ends_with('.') &&
           made_of_alnum(text, ".-");
}

std::optional<size_t> edit_distance_within(std::string_view a, std::string_view b, size_t limit) {
    const size_t width = b.size() + 1;
    std::vector<size_t> before(width), previous(width), current(width);
    for (size_t j = 0; j < width; ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        size_t row_best = current[0];
        for (size_t j = 1; j < width; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
            row_best = std::min(row_best, current[j]);
        }
        if (row_best > limit) return std::nullopt;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    if (previous[b.size()] > limit) return std::nullopt;
    return previous[b.size()];
}

Result<std::vector<HistoryEntry>> History::list(std::string_view query, uint64_t offset, uint64_t limit) const {
    const auto q = trim(query);
    const auto rows = limit == 0 ? 1 : std::min(limit, longest_history_page);
    if (q.empty()) {
        return db_.query<HistoryEntry>(
            fmt::format("SELECT {} FROM browser_history ORDER BY last_visit DESC, id DESC LIMIT ?1 OFFSET ?2", columns),
            {rows, offset});
    }
    return db_.query<HistoryEntry>(
        fmt::format("SELECT {} FROM browser_history WHERE url LIKE ?1 ESCAPE '\\' OR title LIKE ?1 ESCAPE '\\' "
                    "ORDER BY last_visit DESC, id DESC LIMIT ?2 OFFSET ?3",
                    columns),
        {like_pattern(q), rows, offset});
}

Status History::delete_url(const std::string& url) const {
    TRY(db_.execute("DELETE FROM browser_history WHERE url = ?1", {url}));
    return {};
}

Status History::delete_ids(const std::vector<int64_t>& ids) const {
    if (ids.empty()) return {};
    std::vector<std::string> marks(ids.size(), "?");
    store::Params params(ids.begin(), ids.end());
    TRY(db_.execute(fmt::format("DELETE FROM browser_history WHERE id IN ({})", join(marks, ",")), params));
    return {};
}

Result<std::vector<HistoryEntry>> History::candidates(std::string_view typed) const {
    // Nothing typed holds a NUL, and the search index would take it for the end of its query.
    if (contains(typed, '\0')) return std::vector<HistoryEntry>{};
    const auto pattern = like_pattern(typed);
    // The most visited rows first, through their index: when the first rows hold enough matches, they are the
    // answer, and a short text nearly always finds them there.
    // The walk reads the index alone, which holds address and title.
    auto rows = TRY(db_.query<HistoryEntry>(
        fmt::format("SELECT {} FROM browser_history WHERE id IN (SELECT id FROM (SELECT id, url, title FROM "
                    "browser_history ORDER BY visit_count DESC, last_visit DESC LIMIT ?3) WHERE url LIKE ?1 "
                    "ESCAPE '\\' OR title LIKE ?1 ESCAPE '\\' LIMIT ?2) ORDER BY visit_count DESC, last_visit DESC",
                    columns),
        {pattern, candidate_rows, early_rows}));
    if (static_cast<int64_t>(rows.size()) == candidate_rows) return rows;
    // Otherwise the text is rare among them: the rows that contain it are found by their three-letter pieces, then
    // held to the same test.
    if (to_code_points(typed).size() >= shortest_indexed_text) {
        return db_.query<HistoryEntry>(
            fmt::format("SELECT {} FROM browser_history WHERE id IN (SELECT rowid FROM browser_history_search "
                        "WHERE browser_history_search MATCH ?3) AND (url LIKE ?1 ESCAPE '\\' OR title LIKE ?1 "
                        "ESCAPE '\\') ORDER BY visit_count DESC, last_visit DESC LIMIT ?2",
                        columns),
            {pattern, candidate_rows, fts_pieces(typed)});
    }
    if (is_letter_pair(typed)) {
        if (auto found = TRY(pair_candidates(typed, pattern))) return std::move(*found);
    }
    // Any other text too short for the search index: one pass over the table, since walking the visit index to its
    // end would cost a look-up for every row.
    return db_.query<HistoryEntry>(
        fmt::format("SELECT {} FROM browser_history WHERE url LIKE ?1 ESCAPE '\\' OR title LIKE ?1 ESCAPE '\\' "
                    "ORDER BY +visit_count DESC, last_visit DESC LIMIT ?2",
                    columns),
        {pattern, candidate_rows});
}

Result<std::optional<std::vector<HistoryEntry>>> History::pair_candidates(std::string_view typed,
                                                                          const std::string& pattern) const {
    // Where a character follows the pair, the index holds a piece of three that begins with it, in lower case.
    auto past = std::string(typed);
    ++past.back();
    std::vector<std::string> pieces;
    TRY(db_.for_each("SELECT term FROM browser_history_terms WHERE term >= ?1 AND term < ?2", {typed, past},
                     [&](store::Row& row) { pieces.push_back(fts_phrase(row.next<std::string>())); }));
    if (pieces.size() > most_pair_pieces) return std::nullopt;
    // Where none follows, the address or the title ends with it.
    constexpr std::string_view ends = "lower(substr(url, -2)) = ?3 OR lower(substr(title, -2)) = ?3";
    constexpr std::string_view select =
        "SELECT {} FROM browser_history WHERE ({}) AND (url LIKE ?1 ESCAPE '\\' OR "
        "title LIKE ?1 ESCAPE '\\') ORDER BY visit_count DESC, last_visit DESC LIMIT ?2";
    auto found = std::string(ends);
    store::Params params{pattern, candidate_rows, typed};
    if (!pieces.empty()) {
        found = fmt::format(
            "id IN (SELECT rowid FROM browser_history_search WHERE browser_history_search MATCH ?4) OR {}", ends);
        params.emplace_back(join(pieces, " OR "));
    }
    return std::optional(TRY(db_.query<HistoryEntry>(fmt::format(fmt::runtime(select), columns, found), params)));
}

Result<std::vector<HistoryEntry>> History::suggest(std::string_view query, std::optional<uint64_t> limit) const {
    const auto typed = ascii_lower(trim(query));
    const auto wanted = limit ? std::min(*limit, most_suggestions) : default_suggestions;
    if (typed.empty() || wanted == 0) return std::vector<HistoryEntry>{};
    return ranked(TRY(candidates(typed)), typed, wanted, clock_.unix_seconds());
}

Result<AddressHint> History::address_hint(std::string_view query, const std::vector<std::string>& extra_hosts) const {
    const auto q = trim(query);
    if (q.empty() || !is_ascii_text(q) || std::any_of(q.begin(), q.end(), [](char c) { return is_white_space(c); }))
        return AddressHint{};
    const auto typed = std::string(strip_scheme_www(ascii_lower(q)));
    if (typed.empty()) return AddressHint{};
    std::vector<std::string> extra;
    for (size_t i = 0; i < extra_hosts.size() && i < most_extra_hosts; ++i) {
        if (auto key = history_host_key(extra_hosts[i]); !key.empty()) extra.push_back(std::move(key));
    }
    const bool slash = contains(typed, '/');
    const auto now = clock_.unix_seconds();
    std::optional<std::pair<double, std::string>> chosen;
    for (const auto& row : TRY(candidates(typed))) {
        auto key =
            slash ? std::string(strip_end(strip_scheme_www(ascii_lower(row.url)), "/")) : history_host_key(row.url);
        if (key.size() <= typed.size() || !key.starts_with(typed)) continue;
        const auto value = score(row, typed, now);
        if (!chosen || value > chosen->first || (value == chosen->first && key.size() < chosen->second.size()))
            chosen.emplace(value, std::move(key));
    }
    if (chosen) return AddressHint{.inline_completion = std::move(chosen->second)};
    if (!slash) {
        const std::string* shortest = nullptr;
        for (const auto& host : extra) {
            if (host.size() > typed.size() && host.starts_with(typed) && (!shortest || host.size() < shortest->size()))
                shortest = &host;
        }
        if (shortest) return AddressHint{.inline_completion = *shortest};
    }
    return AddressHint{.did_you_mean = correction(typed, extra)};
}

std::optional<std::string> History::correction(std::string_view typed, const std::vector<std::string>& extra) const {
    const auto split = std::min(typed.find_first_of("/?#"), typed.size());
    const auto host = typed.substr(0, split);
    const auto rest = typed.substr(split);
    // What can't be a host is never corrected: the visits needn't be read for it.
    if (!host_like(host)) return std::nullopt;
    std::map<std::string, int64_t, std::less<>> weights;
    // The address and count alone, read from the visit index.
    auto read =
        db_.for_each("SELECT url, visit_count FROM browser_history ORDER BY visit_count DESC, last_visit DESC LIMIT ?1",
                     {correction_rows}, [&](store::Row& row) {
                         auto key = history_host_key(row.next<std::string>());
                         weights[std::move(key)] += std::max<int64_t>(row.next<int64_t>(), 1);
                     });
    if (!read) return std::nullopt;
    for (const auto& known : extra) weights.try_emplace(known, 1);
    for (const auto& [key, weight] : weights) {
        if (key.empty()) continue;
        if (key == host ||
            (host.size() > key.size() && host.ends_with(key) && host[host.size() - key.size() - 1] == '.'))
            return std::nullopt;
    }
    const size_t allowed = host.size() < 7 ? 1 : 2;
    std::optional<std::tuple<size_t, int64_t, std::string_view>> best;
    for (const auto& [key, weight] : weights) {
        if (!host_like(key)) continue;
        const auto difference = key.size() > host.size() ? key.size() - host.size() : host.size() - key.size();
        if (difference > allowed) continue;
        auto distance = edit_distance_within(key, host, allowed);
        if (!distance || *distance == 0) continue;
        if (!best || *distance < std::get<0>(*best) || (*distance == std::get<0>(*best) && weight > std::get<1>(*best)))
            best.emplace(*distance, weight, key);
    }
    if (!best) return std::nullopt;
    return fmt::format("{}{}", std::get<2>(*best), rest);
}

}  // namespace tavik::browsing_data
