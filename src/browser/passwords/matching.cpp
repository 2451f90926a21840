#include "browser/passwords/matching.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "base/scope_exit.h"
#include "base/text.h"
#include "browser/passwords/passwords.h"
#include "net/registrable_site.h"
#include "net/url.h"
#include "vault/credential_kind.h"

namespace tavik::browser {
namespace {

/// Logins are handed to the threads that open them this many at a time; a vault of fewer is opened by the reading
/// thread alone.
constexpr size_t logins_per_chunk = 256;
constexpr size_t most_helpers = 3;

constexpr uint64_t byte_ones = 0x0101010101010101;
constexpr uint64_t byte_highs = byte_ones * 0x80;

/// The high bit of each byte of `low` (whose bytes are all below 0x80) that is below `limit` (at most 0x80). Adding
/// carries into no other byte.
constexpr uint64_t bytes_below(uint64_t low, uint8_t limit) {
    return ~(low + byte_ones * (0x80 - limit)) & byte_highs;
}

/// The high bit of each byte of `low` that is `value` (below 0x80).
constexpr uint64_t bytes_equal(uint64_t low, uint8_t value) {
    const uint64_t differs = low ^ (byte_ones * value);
    return ~((differs + byte_ones * 0x7f) | differs) & byte_highs;
}

/// Whether the part is in the text, ASCII letters of either case being the same.
bool holds_folded(std::string_view text, std::string_view part) {
    // A plain loop: a search for either case of the first letter costs a library call for each letter of the text.
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (equals_ignoring_ascii_case(text.substr(at, part.size()), part)) return true;
    }
    return false;
}

bool totp_set(const vault::GenericPwValue& value, bool trim) {
    if (!value.totp_secret) return false;
    const auto& text = value.totp_secret->expose();
    if (!trim) return !text.empty();
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

/// Logins as they were read, their bytes in one buffer: reading one takes no allocation of its own.
class LoginChunk {
public:
    LoginChunk() {
        logins_.reserve(logins_per_chunk);
        bytes_.reserve(logins_per_chunk * typical_login_bytes);
    }

    size_t size() const { return logins_.size(); }
    /// Keeps the memory for the next logins.
    void clear() {
        logins_.clear();
        bytes_.clear();
    }

    void add(const vault::CredentialEntryView& login) {
        logins_.push_back({login.row,
                           login.updated_at,
                           {keep(login.id), keep(login.name), keep(login.account), keep(login.remark), keep(login.tags),
                            keep(login.ciphertext), keep(login.nonce)}});
    }

    vault::CredentialEntryView operator[](size_t index) const {
        const auto& login = logins_[index];
        return {.row = login.row,
                .id = *view(login.fields[0]),
                .name = *view(login.fields[1]),
                .account = view(login.fields[2]),
                .remark = view(login.fields[3]),
                .tags = view(login.fields[4]),
                .updated_at = login.updated_at,
                .ciphertext = *view(login.fields[5]),
                .nonce = *view(login.fields[6])};
    }

private:
    static constexpr size_t typical_login_bytes = 256;

    /// Where a field's bytes are; a NULL has none.
    struct Place {
        static constexpr uint32_t null = UINT32_MAX;
        size_t at = 0;
        /// The engine counts a text's bytes in an int.
        uint32_t size = null;
    };
    struct Packed {
        int64_t row;
        int64_t updated_at;
        std::array<Place, 7> fields;
    };

    Place keep(std::optional<std::string_view> field) {
        if (!field) return {};
        const Place place{bytes_.size(), static_cast<uint32_t>(field->size())};
        bytes_.append(*field);
        return place;
    }

    std::optional<std::string_view> view(const Place& place) const {
        if (place.size == Place::null) return std::nullopt;
        return std::string_view(bytes_).substr(place.at, place.size);
    }

    std::vector<Packed> logins_;
    std::string bytes_;
};

/// Reads the logins and opens each with `open`, which gives what is kept of it, or nothing. The opening is shared by a
/// few threads, a chunk at a time, while the reading goes on; what is kept comes back in the order in which the logins
/// were added.
template <class T, class Open>
Result<std::vector<T>> open_logins(const vault::CredentialRows& rows, vault::EntryLabels labels,
                                   const vault::VaultKey& key, const Open& open) {
    struct Chunk {
        LoginChunk logins;
        std::vector<T> kept;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    // A deque, so that a chunk stays where it is while the reader adds more.
    std::deque<Chunk> chunks;
    // The memory of chunks that were opened, for those still to be read: fresh memory costs a fault for each page.
    std::vector<LoginChunk> spare;
    size_t next = 0;
    bool read_all = false;

    const auto open_chunks = [&] {
        auto opener = key.opener();
        while (true) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return next < chunks.size() || read_all; });
                if (next == chunks.size()) return;
                chunk = &chunks[next++];
            }
            for (size_t index = 0; index < chunk->logins.size(); ++index) {
                const auto login = chunk->logins[index];
                if (auto item = open(opener, login)) chunk->kept.push_back(std::move(*item));
            }
            chunk->logins.clear();
            const std::lock_guard lock(mutex);
            spare.push_back(std::move(chunk->logins));
        }
    };
    std::vector<std::jthread> helpers;
    const auto finish_reading = [&] {
        {
            const std::lock_guard lock(mutex);
            read_all = true;
        }
        arrived.notify_all();
    };
    // However the reading ends, the helpers are told, and joined before what they use goes.
    const ScopeExit join([&] {
        finish_reading();
        helpers.clear();
    });

    LoginChunk filling;
    const auto hand_over = [&] {
        {
            const std::lock_guard lock(mutex);
            chunks.push_back({std::move(filling), {}});
            if (spare.empty()) {
                filling = LoginChunk();
            } else {
                filling = std::move(spare.back());
                spare.pop_back();
            }
        }
        arrived.notify_one();
        const size_t cores = std::thread::hardware_concurrency();
        if (helpers.size() >= std::min(most_helpers, cores > 1 ? cores - 1 : 0)) return;
        try {
            helpers.emplace_back(open_chunks);
        } catch (const std::system_error&) {
            // Those that run, the reading thread among them, open its share.
        }
    };
    TRY(rows.visit_entries_of_kind(vault::CredentialKind::GenericPassword, labels,
                                   [&](const vault::CredentialEntryView& login) {
                                       filling.add(login);
                                       if (filling.size() == logins_per_chunk) hand_over();
                                   }));
    if (filling.size() > 0) {
        const std::lock_guard lock(mutex);
        chunks.push_back({std::move(filling), {}});
    }
    finish_reading();
    open_chunks();
    helpers.clear();

    std::vector<T> kept;
    for (auto& chunk : chunks) std::ranges::move(chunk.kept, std::back_inserter(kept));
    return kept;
}

/// Most recently updated first, those updated in the same second in the order in which they were added, as
/// `CredentialRows::all` gives them.
template <class T>
std::vector<T> most_recent_first(std::vector<std::pair<int64_t, T>> added) {
    std::ranges::stable_sort(added, std::greater{}, &std::pair<int64_t, T>::first);
    std::vector<T> sorted;
    sorted.reserve(added.size());
    for (auto& item : added) sorted.push_back(std::move(item.second));
    return sorted;
}

/// Whether one of the stored tags is so; tags that can't be read are none.
template <class Test>
bool any_tag(std::string_view stored, const Test& test) {
    const auto tags = vault::stored_list(stored);
    return tags && std::ranges::any_of(*tags, test);
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

SiteSieve::SiteSieve(std::string site)
    : site_(std::move(site)),
      // Every spelling of an address literal comes out as one: 0x7f.1 and 2130706433 are 127.0.0.1.
      literal_(site_.empty() || contains(site_, '[') ||
               std::ranges::all_of(site_, [](char c) { return is_ascii_digit(c) || c == '.'; })) {}

// A host comes out of an address as the letters it is written with, lower-cased, and a site is the end of its host;
// what could make it otherwise is an escape (of the address or of the JSON around it), a control character that the
// address parser drops or escapes, a letter beyond ASCII that the international form maps, or such a form written out.
bool SiteSieve::may_hold(std::string_view text) const {
    if (literal_) return true;
    // Eight bytes at a time: this look at every byte of every stored login took longer than opening it.
    uint64_t odd = 0;
    uint64_t upper = 0;
    size_t at = 0;
    for (uint64_t word = 0; at + sizeof word <= text.size(); at += sizeof word) {
        std::memcpy(&word, text.data() + at, sizeof word);
        const uint64_t low = word & ~byte_highs;
        odd |= (word & byte_highs) | bytes_below(low, 0x20) | bytes_equal(low, 0x7f) | bytes_equal(low, '%') |
               bytes_equal(low, '\\');
        // A byte from 0x80 up may pass for a capital here, but it is odd already.
        upper |= ~bytes_below(low, 'A') & bytes_below(low, 'Z' + 1);
    }
    for (const char c : text.substr(at)) {
        odd |= c < 0x20 || c >= 0x7f || c == '%' || c == '\\';
        upper |= c >= 'A' && c <= 'Z';
    }
    if (odd) return true;
    // Without a capital the site is in the text as it is written, which the library finds fastest.
    if (!upper) return contains(text, site_) || contains(text, encoded_mark);
    return holds_folded(text, site_) || holds_folded(text, encoded_mark);
}

/// Whether one of the value's addresses is of that site.
bool value_of_site(const vault::GenericPwValue& value, const SiteSieve& sieve) {
    const auto of_site = [&](const std::string& url) {
        return sieve.may_hold(url) && net::registrable_site(url) == sieve.site();
    };
    return (value.url && of_site(*value.url)) || std::ranges::any_of(value.urls, of_site);
}

bool credential_matches_page(const vault::GenericPwValue& value, std::string_view page) {
    const auto site = net::registrable_site(page);
    return site && value_of_site(value, SiteSieve(*site));
}

Result<std::string> check_fill_site(const vault::GenericPwValue& value, std::string_view page) {
    const auto site = net::registrable_site(page);
    if (!site) return invalid_input("无效的网站地址");
    if (value_of_site(value, SiteSieve(*site))) return *site;
    const auto stored = value.url ? net::registrable_site(*value.url) : std::nullopt;
    return permission_denied("当前页站点 {} 与凭据站点 {} 不一致，已拒绝填充（反钓鱼）", *site,
                             stored.value_or("（无）"));
}

Status check_fill_target(std::string_view current, std::string_view confirmed) {
    const auto now = net::Url::parse(current);
    if (!now) return invalid_input("无效的网页地址");
    const auto wanted = net::Url::parse(confirmed);
    if (!wanted) return invalid_input("无效的确认地址");
    if (!now->is_http() || now->href() != wanted->href()) {
        return permission_denied("网页已变化，请重新选择账号并确认填充");
    }
    return {};
}

Result<std::vector<MatchedCredential>> credentials_for_page(const vault::CredentialRows& rows,
                                                            const vault::EncryptionService& encryption,
                                                            std::string_view page) {
    // The page's site once, not once for each stored login.
    auto site = net::registrable_site(page);
    if (!site) return std::vector<MatchedCredential>{};
    const SiteSieve sieve(std::move(*site));
    const auto key = encryption.vault_key();
    struct Match {
        int64_t row;
        bool has_totp;
    };
    // Only the values are read for every login, and the rest of the few that match after, in the same state of the
    // table: reading it all took as long as the rest.
    return rows.transaction([&]() -> Result<std::vector<MatchedCredential>> {
        const auto found = TRY(open_logins<Match>(
            rows, vault::EntryLabels::Left, key,
            [&](vault::ValueOpener& opener, const vault::CredentialEntryView& login) -> std::optional<Match> {
                const auto opened = opener.open_text(login.nonce, login.ciphertext);
                // Most logins are of other sites, and the text of their value tells so without reading it.
                if (!opened || !sieve.may_hold(*opened)) return std::nullopt;
                const auto value = vault::parse_generic_password_value(Secret(*opened));
                if (!value || !value_of_site(*value, sieve)) return std::nullopt;
                return Match{login.row, totp_set(*value, false)};
            }));
        std::vector<std::pair<int64_t, MatchedCredential>> matched;
        matched.reserve(found.size());
        for (const auto& match : found) {
            auto labels = TRY(rows.labels_at(match.row));
            matched.emplace_back(labels.updated_at, MatchedCredential{std::move(labels.id), std::move(labels.name),
                                                                      std::move(labels.account),
                                                                      std::move(labels.remark), match.has_totp});
        }
        return most_recent_first(std::move(matched));
    });
}

Result<std::vector<MatchedCredential>> Passwords::match_credentials(const std::string& origin_url) {
    TRY(needs_.app_lock.require_app_unlocked());
    return credentials_for_page(needs_.rows, needs_.encryption, origin_url);
}

Result<std::vector<SearchedCredential>> Passwords::search_credentials(const std::string& origin_url,
                                                                      const std::string& query) {
    TRY(needs_.app_lock.require_app_unlocked());
    const auto needle = to_lower(trim(query));
    const auto contains = [&](std::string_view text) { return to_lower(text).find(needle) != std::string::npos; };
    auto site = net::registrable_site(origin_url);
    std::optional<SiteSieve> sieve;
    if (site) sieve.emplace(std::move(*site));
    const auto key = needs_.encryption.vault_key();
    auto found = most_recent_first(TRY(open_logins<std::pair<int64_t, SearchedCredential>>(
        needs_.rows, vault::EntryLabels::Read, key,
        [&](vault::ValueOpener& opener, const vault::CredentialEntryView& entry) {
            std::optional<std::pair<int64_t, SearchedCredential>> hit;
            const auto opened = opener.open_text(entry.nonce, entry.ciphertext);
            if (!opened) return hit;
            auto value = vault::parse_generic_password_value(Secret(*opened));
            if (!value) return hit;
            std::vector<std::string> urls;
            if (value->url) urls.push_back(*value->url);
            urls.insert(urls.end(), value->urls.begin(), value->urls.end());
            const bool kept = needle.empty() || contains(entry.name) || (entry.account && contains(*entry.account)) ||
                              (entry.remark && contains(*entry.remark)) || (value->notes && contains(*value->notes)) ||
                              std::ranges::any_of(urls, contains) || (entry.tags && any_tag(*entry.tags, contains));
            if (kept) {
                hit.emplace(entry.updated_at,
                            SearchedCredential{std::string(entry.id), std::string(entry.name), owned(entry.account),
                                               owned(entry.remark), totp_set(*value, true), std::move(urls),
                                               sieve && value_of_site(*value, *sieve)});
            }
            return hit;
        })));
    std::stable_partition(found.begin(), found.end(), [](const SearchedCredential& hit) { return hit.matched; });
    return found;
}

}  // namespace tavik::browser
