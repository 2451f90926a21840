/*
 * Maps one export item to the input for a generic password credential, and its title to a free
 * name. The password, first address, notes and one-time code secret go into a JSON value that is
 * kept as a Secret, and whatever has no field there is written into the notes as text. NameChooser
 * remembers the names it has given out, so one instance must serve a whole import.
 */
#include "maintenance/imports/bitwarden_items.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr size_t min_name_length = 2;
constexpr size_t max_name_length = 64;

// The result can be shorter than `length`, because underscores exposed by the cut are removed.
std::string cut_name(std::string_view name, size_t length) {
    return std::string(strip(name.substr(0, length), "_"));
}

// Each run of other characters becomes a single underscore, and none is put at the start: "My Bank
// (EU)" gives "my_bank_eu_", which is stripped to "my_bank_eu". A result below two characters, as
// from "X", is replaced by "bw_item".
std::string name_from_title(std::string_view title) {
    std::string name;
    for (const char c : ascii_lower(title)) {
        if (is_ascii_alnum(c)) {
            name += c;
        } else if (!name.empty() && !name.ends_with('_')) {
            name += '_';
        }
    }
    name = cut_name(name, max_name_length);
    return name.size() < min_name_length ? "bw_item" : name;
}

std::string_view text_of(const std::optional<Secret>& secret) {
    return secret ? secret->expose() : std::string_view();
}

/// Whether the address's seed, on its own, would give other codes than the address.
bool needs_more_than_seed(std::string_view address) {
    const auto lower = ascii_lower(address.substr(0, address.find('#')));
    const auto changes_codes = [](std::string_view parameter) {
        const auto [name, value] = split_once(parameter, "=").value_or(std::pair(parameter, ""));
        return (name == "digits" && value != "6") || (name == "period" && value != "30") ||
               (name == "algorithm" && value != "sha1") || (name == "issuer" && value == "steam");
    };
    const auto query = split_once(lower, "?").value_or(std::pair("", "")).second;
    // Other address types, such as counter-based ones, need the whole address whatever their
    // parameters are.
    return !lower.starts_with("otpauth://totp") || std::ranges::any_of(split(query, "&"), changes_codes);
}

/// Empty when there is none.
std::string_view totp_secret_of(const BwItem& item, std::vector<std::string>& warnings) {
    // Requires `item.login` to be set; credential_of sees to that. The view returned points into
    // the item.
    const auto totp = trim(text_of(item.login->totp));
    if (!ascii_lower(totp).starts_with("otpauth://")) return totp;

    auto seed = split_once(totp, "secret=").value_or(std::pair("", "")).second;
    seed = seed.substr(0, seed.find_first_of("&#"));
    // With "?secret=ABC&digits=6" the seed "ABC" is enough; with "digits=8" the whole address is
    // kept, since the seed would give codes of the wrong length.
    if (!seed.empty()) return needs_more_than_seed(totp) ? totp : seed;
    warnings.push_back(fmt::format("条目「{}」的 TOTP 无法解析，已跳过该字段", trim(item.name.value_or(""))));
    return {};
}

std::vector<std::string> addresses_of(const BwLogin& login) {
    std::vector<std::string> addresses;
    for (const auto& entry : login.uris) {
        if (auto address = non_blank(entry.uri)) addresses.push_back(std::move(*address));
    }
    return addresses;
}

/// The notes, followed by whatever a credential has no place for.
std::string bitwarden_item_notes(const BwItem& item, std::span<const std::string> further_addresses) {
    std::vector<std::string> blocks;
    if (auto notes = non_blank(text_of(item.notes))) blocks.push_back(std::move(*notes));
    if (!further_addresses.empty()) blocks.push_back("其它网址：\n- " + join(further_addresses, "\n- "));

    std::vector<std::string> lines;
    for (const auto& field : item.fields) {
        const auto name = field.name.value_or("");
        const auto value = text_of(field.value);
        // A field is dropped only when both its name and its value are empty.
        if (!name.empty() || !value.empty()) lines.push_back(fmt::format("- {}：{}", name, value));
    }
    if (!lines.empty()) blocks.push_back("自定义字段：\n" + join(lines, "\n"));
    return join(blocks, "\n\n");
}

Secret value_of(const BwItem& item, const BwLogin& login, std::string_view totp_secret) {
    const auto addresses = addresses_of(login);
    // The first address becomes "url" and the others go into the notes. The offset has to be 0 for
    // an empty list, as a subspan from 1 would be out of range.
    const auto notes = bitwarden_item_notes(item, std::span(addresses).subspan(addresses.empty() ? 0 : 1));
    // The password is written even when empty, as it is for a secure note; the other keys are left
    // out when they have no content.
    Json value = {{"password", text_of(login.password)}};
    if (!addresses.empty()) value["url"] = addresses.front();
    if (!notes.empty()) value["notes"] = notes;
    if (!totp_secret.empty()) value["totp_secret"] = totp_secret;
    return Secret(dump_json(value));
}

}  // namespace

std::optional<std::string> NameChooser::choose(std::string_view title) {
    const auto base = name_from_title(title);
    if (mode_ == DuplicateMode::Skip && existing_.contains(base)) return std::nullopt;

    // Starts at 1, so the first suffix is "_2", and is remembered per base so that later
    // duplicates resume from the last number tried.
    int& number = last_numbers_.try_emplace(base, 1).first->second;
    auto name = base;
    // Inserting both tests and claims the name. Two items titled "Mail" become "mail" and
    // "mail_2"; if "mail_2" was taken already, the second becomes "mail_3".
    while (!taken_.insert(name).second) {
        const auto suffix = fmt::format("_{}", ++number);
        // The base is shortened to make room for the suffix: with "_2" at most 62 characters of it
        // remain, which keeps the name within 64.
        name = cut_name(base, max_name_length - suffix.size()) + suffix;
    }
    return name;
}

vault::CreateCredentialInput credential_of(const BwItem& item, std::vector<std::string>& warnings) {
    const bool has_login = item.is_login() && item.login;
    // A note, or a login item without login data, goes on with an empty login, so value_of needs
    // no special case.
    const auto login = has_login ? *item.login : BwLogin();
    std::vector<std::string> tags = {"bitwarden"};
    if (item.favorite) tags.push_back("收藏");
    return {.kind = vault::CredentialKind::GenericPassword,
            .value = value_of(item, login, has_login ? totp_secret_of(item, warnings) : ""),
            .account = non_blank(login.username),
            .remark = non_blank(item.name),
            .tags = std::move(tags)};
}

}  // namespace tavik::maintenance
