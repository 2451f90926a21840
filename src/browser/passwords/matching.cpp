#include "browser/passwords/matching.h"

#include <condition_variable>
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

std::string lower(std::string_view text) {
    return to_lower(text);
}

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether the part is in the text, ASCII letters of either case being the same.
bool holds_folded(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    if (text.size() < part.size()) return false;
    const char first = folded(part.front());
    const auto rest = part.substr(1);
    // A plain loop: a search for either case of the first letter costs a library call for each letter of the text.
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (folded(text[at]) == first &&
            std::ranges::equal(text.substr(at + 1, rest.size()), rest, {}, folded, folded)) {
            return true;
        }
    }
    return false;
}

bool totp_set(const vault::GenericPwValue& value, bool trim) {
    if (!value.totp_secret) return false;
    const auto& text = value.totp_secret->expose();
    if (!trim) return !text.empty();
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

/// Reads the logins and opens each with `open`, which gives what is kept of it, or nothing. The opening is shared by a
/// few threads, a chunk at a time, while the reading goes on; what is kept comes back most recently updated first,
/// those updated in the same second in the order in which they were added, as `CredentialRows::all` gives them.
template <class T, class Open>
Result<std::vector<T>> open_logins(const vault::CredentialRows& rows, const vault::VaultKey& key, const Open& open) {
    struct Chunk {
        std::vector<vault::CredentialEntry> logins;
        std::vector<std::pair<int64_t, T>> kept;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    // A deque, so that a chunk stays where it is while the reader adds more.
    std::deque<Chunk> chunks;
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
            for (const auto& login : chunk->logins) {
                if (auto item = open(opener, login)) chunk->kept.emplace_back(login.updated_at, std::move(*item));
            }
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

    std::vector<vault::CredentialEntry> filling;
    filling.reserve(logins_per_chunk);
    const auto hand_over = [&] {
        {
            const std::lock_guard lock(mutex);
            chunks.push_back({std::exchange(filling, {}), {}});
        }
        filling.reserve(logins_per_chunk);
        arrived.notify_one();
        const size_t cores = std::thread::hardware_concurrency();
        if (helpers.size() >= std::min(most_helpers, cores > 1 ? cores - 1 : 0)) return;
        try {
            helpers.emplace_back(open_chunks);
        } catch (const std::system_error&) {
            // Those that run, the reading thread among them, open its share.
        }
    };
    TRY(rows.visit_entries_of_kind(vault::CredentialKind::GenericPassword, [&](vault::CredentialEntry login) {
        filling.push_back(std::move(login));
        if (filling.size() == logins_per_chunk) hand_over();
    }));
    if (!filling.empty()) {
        const std::lock_guard lock(mutex);
        chunks.push_back({std::move(filling), {}});
    }
    finish_reading();
    open_chunks();
    helpers.clear();

    std::vector<std::pair<int64_t, T>> kept;
    for (auto& chunk : chunks) std::ranges::move(chunk.kept, std::back_inserter(kept));
    std::ranges::stable_sort(kept, std::greater{}, &std::pair<int64_t, T>::first);
    std::vector<T> sorted;
    sorted.reserve(kept.size());
    for (auto& item : kept) sorted.push_back(std::move(item.second));
    return sorted;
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
    bool upper = false;
    for (const char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '%' || c == '\\') return true;
        upper = upper || (c >= 'A' && c <= 'Z');
    }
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
    return open_logins<MatchedCredential>(
        rows, key, [&](vault::ValueOpener& opener, const vault::CredentialEntry& login) {
            std::optional<MatchedCredential> matched;
            const auto opened = opener.decrypt_credential_value(login.value);
            // Most logins are of other sites, and the text of their value tells so without reading it.
            if (!opened || !sieve.may_hold(opened->expose())) return matched;
            const auto value = vault::parse_generic_password_value(*opened);
            if (value && value_of_site(*value, sieve)) {
                matched = {login.id, login.name, login.account, login.remark, totp_set(*value, false)};
            }
            return matched;
        });
}

Result<std::vector<MatchedCredential>> Passwords::match_credentials(const std::string& origin_url) {
    TRY(shared_.app_lock.require_app_unlocked());
    return credentials_for_page(needs_.rows, needs_.encryption, origin_url);
}

Result<std::vector<SearchedCredential>> Passwords::search_credentials(const std::string& origin_url,
                                                                      const std::string& query) {
    TRY(shared_.app_lock.require_app_unlocked());
    const auto needle = lower(trim(query));
    const auto contains = [&](std::string_view text) { return lower(text).find(needle) != std::string::npos; };
    auto site = net::registrable_site(origin_url);
    std::optional<SiteSieve> sieve;
    if (site) sieve.emplace(std::move(*site));
    const auto key = needs_.encryption.vault_key();
    auto found = TRY(open_logins<SearchedCredential>(
        needs_.rows, key, [&](vault::ValueOpener& opener, const vault::CredentialEntry& entry) {
            std::optional<SearchedCredential> hit;
            const auto opened = opener.decrypt_credential_value(entry.value);
            if (!opened) return hit;
            auto value = vault::parse_generic_password_value(*opened);
            if (!value) return hit;
            std::vector<std::string> urls;
            if (value->url) urls.push_back(*value->url);
            urls.insert(urls.end(), value->urls.begin(), value->urls.end());
            const bool kept = needle.empty() || contains(entry.name) || (entry.account && contains(*entry.account)) ||
                              (entry.remark && contains(*entry.remark)) || (value->notes && contains(*value->notes)) ||
                              std::ranges::any_of(urls, contains) ||
                              (entry.tags && std::ranges::any_of(*entry.tags, contains));
            if (kept) {
                hit = {entry.id,
                       entry.name,
                       entry.account,
                       entry.remark,
                       totp_set(*value, true),
                       std::move(urls),
                       sieve && value_of_site(*value, *sieve)};
            }
            return hit;
        }));
    std::stable_partition(found.begin(), found.end(), [](const SearchedCredential& hit) { return hit.matched; });
    return found;
}

}  // namespace tavik::browser
