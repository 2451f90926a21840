#include "vault/redaction.h"

#include "base/encoding.h"
#include "base/text.h"
#include "vault/secret_members.h"

namespace tavik::vault {
namespace {

constexpr size_t shortest_masked = 8;
constexpr int64_t watch_seconds = 600;

void add_once(std::vector<Secret>& forms, Secret form) {
    if (!is_one_of(form, forms)) forms.push_back(std::move(form));
}

}  // namespace

std::vector<Secret> secret_redaction_variants(std::string_view secret) {
    if (secret.size() < shortest_masked) return {};
    const Secret quoted(dump_json(secret));
    std::vector<Secret> forms{Secret(secret)};
    add_once(forms, Secret(percent_encode(secret)));
    add_once(forms, Secret(base64_encode(secret)));
    add_once(forms, Secret(quoted.expose().substr(1, quoted.size() - 2)));
    return forms;
}

void RedactionBag::add(std::string_view secret) {
    std::lock_guard lock(mutex_);
    for (auto& form : secret_redaction_variants(secret)) add_once(forms_, std::move(form));
}

std::vector<std::string> RedactionBag::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& form : forms_) texts.push_back(form.expose());
    return texts;
}

void LeakWatch::add_secret(std::string_view credential_name, std::string_view secret) {
    const auto forms = secret_redaction_variants(secret);
    const auto now = clock_.unix_seconds();
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [now](const Entry& entry) { return entry.expires_at <= now; });
    for (const auto& form : forms) {
        auto known = std::ranges::find_if(entries_, [&](const Entry& entry) {
            return entry.credential_name == credential_name && entry.value == form;
        });
        if (known == entries_.end()) known = entries_.insert(known, {std::string(credential_name), form});
        known->expires_at = now + watch_seconds;
    }
}

void LeakWatch::add_credential(std::string_view name, CredentialKind kind, const Secret& value) {
    for (const auto& secret : collect_secret_strings(kind, value)) add_secret(name, secret.expose());
}

std::vector<LeakWatch::Entry> LeakWatch::active() const {
    const auto now = clock_.unix_seconds();
    std::lock_guard lock(mutex_);
    std::vector<Entry> active;
    std::ranges::copy_if(entries_, std::back_inserter(active),
                         [now](const Entry& entry) { return entry.expires_at > now; });
    return active;
}

}  // namespace tavik::vault
