/*
 * Collects secrets that were handed out, in the written forms in which they may turn up again.
 * `RedactionBag` keeps its forms for its whole life and masks text with them, while `LeakWatch`
 * files them under credential names and lets them expire. Each guards its collection with a mutex,
 * so adding and reading may happen on different threads.
 */
#include "vault/redaction.h"

#include "base/text.h"
#include "vault/secret_members.h"

namespace tavik::vault {
namespace {

constexpr int64_t watch_seconds = 600;

}  // namespace

void RedactionBag::add(std::string_view secret) {
    std::lock_guard lock(mutex_);
    for (auto& form : secret_redaction_variants(secret)) forms_.emplace(std::move(form));
}

void RedactionBag::add_credential(CredentialKind kind, const Secret& value) {
    // `add` takes the lock for each string, so this method must not hold it. A reader in between
    // may see only some of the strings.
    for (const auto& secret : collect_secret_strings(kind, value)) add(secret.expose());
}

std::string RedactionBag::mask(std::string_view outside_text) const {
    return mask_secret_occurrences(mask_forms(), to_utf8_lossy(outside_text));
}

std::vector<std::string> RedactionBag::mask_forms() const {
    std::vector<std::string> forms;
    const auto variants = echoes_ == Echoes::Masked ? secret_echo_variants : secret_redaction_variants;
    // `add` has already expanded each secret once, and this is the second round. `texts` returns
    // copies, so the work is done outside the lock.
    for (const auto& text : texts()) std::ranges::move(variants(text), std::back_inserter(forms));
    return prepare_secret_variants(std::move(forms));
}

std::vector<std::string> RedactionBag::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& form : forms_) texts.push_back(form.expose());
    return texts;
}

void LeakWatch::add_secret(std::string_view credential_name, std::string_view secret) {
    const auto now = clock_.unix_seconds();
    std::lock_guard lock(mutex_);
    // Sweeps at most once for each clock second: a long run of additions within one second scans
    // the map a single time.
    if (std::exchange(purged_at_, now) != now) {
        std::erase_if(entries_, [now](const auto& named) { return named.second.expires_at <= now; });
    }
    for (auto& text : secret_redaction_variants(secret)) {
        const Secret form(std::move(text));
        const auto [first, last] = entries_.equal_range(credential_name);
        // A known form only gets a later expiry, so repeats don't grow the map. Added at 1000 it
        // expires at 1600, and adding it again at 1300 moves that to 1900.
        auto known = std::find_if(first, last, [&](const auto& named) { return named.second.value == form; });
        if (known == last) known = entries_.emplace(credential_name, Entry{std::string(credential_name), form});
        known->second.expires_at = now + watch_seconds;
    }
}

void LeakWatch::add_credential(std::string_view name, CredentialKind kind, const Secret& value) {
    for (const auto& secret : collect_secret_strings(kind, value)) add_secret(name, secret.expose());
}

std::vector<LeakWatch::Entry> LeakWatch::active() const {
    const auto now = clock_.unix_seconds();
    std::lock_guard lock(mutex_);
    std::vector<Entry> active;
    for (const auto& [name, entry] : entries_) {
        // Only `add_secret` removes entries, so expired ones may still be here. One that expires
        // at 1600 is listed at 1599 but not at 1600.
        if (entry.expires_at > now) active.push_back(entry);
    }
    return active;
}

}  // namespace tavik::vault
