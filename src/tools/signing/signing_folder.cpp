#include "tools/signing/signing_folder.h"

#include "base/text.h"

namespace tavik::tools {
namespace {

enum class AccountField { SigningIdentity, P12Password, CertSource, AppleId, AppSpecificPassword, TeamId };

struct KeyRule {
    std::initializer_list<std::string_view> patterns;
    AccountField field;
    /// The value is shown to agents, in answers and as the credential's account.
    bool shown;
};

// The first rule whose pattern the key contains wins.
const KeyRule key_rules[] = {
    {{"证书名称", "identity"}, AccountField::SigningIdentity, true},
    {{"证书密码"}, AccountField::P12Password, false},
    {{"证书下载"}, AccountField::CertSource, true},
    {{"账户", "apple", "Apple"}, AccountField::AppleId, true},
    {{"专用密码"}, AccountField::AppSpecificPassword, false},
    {{"团队", "team", "Team"}, AccountField::TeamId, true},
};

/// A key such as "Apple ID 专用密码" names an account too, but what follows it is a password.
bool names_a_password(std::string_view key) {
    return contains(key, "密码") || contains(ascii_lower(key), "password");
}

std::optional<AccountField> field_of_key(std::string_view key) {
    const bool password = names_a_password(key);
    for (const auto& rule : key_rules) {
        if (rule.shown && password) continue;
        if (std::ranges::any_of(rule.patterns, [&](std::string_view pattern) { return contains(key, pattern); })) {
            return rule.field;
        }
    }
    return std::nullopt;
}

void set_field(MacosSigning& macos, AccountField field, std::string value) {
    switch (field) {
        case AccountField::SigningIdentity:
            macos.signing_identity = std::move(value);
            break;
        case AccountField::P12Password:
            macos.p12_password = Secret(std::move(value));
            break;
        case AccountField::CertSource:
            macos.cert_source = std::move(value);
            break;
        case AccountField::AppleId:
            macos.apple_id = std::move(value);
            break;
        case AccountField::AppSpecificPassword:
            macos.app_specific_password = Secret(std::move(value));
            break;
        case AccountField::TeamId:
            macos.team_id = std::move(value);
            break;
    }
}

// Straight and curly quotes, which people put around values.
constexpr std::string_view value_quotes[] = {"\"", "'", "“", "”"};

std::string_view without_quotes(std::string_view value) {
    value = trim(value);
    const auto quote_size = [&](bool at_start) -> size_t {
        for (const auto quote : value_quotes) {
            if (at_start ? value.starts_with(quote) : value.ends_with(quote)) return quote.size();
        }
        return 0;
    };
    while (const auto size = quote_size(true)) value.remove_prefix(size);
    while (const auto size = quote_size(false)) value.remove_suffix(size);
    return trim(value);
}

/// The key and the value around a line's first colon, ASCII or full-width.
std::optional<std::pair<std::string_view, std::string_view>> split_at_colon(std::string_view line) {
    constexpr std::string_view wide_colon = "：";
    const auto ascii = line.find(':');
    const auto wide = line.find(wide_colon);
    if (ascii == std::string_view::npos && wide == std::string_view::npos) return std::nullopt;
    if (wide == std::string_view::npos || (ascii != std::string_view::npos && ascii < wide)) {
        return std::pair{line.substr(0, ascii), line.substr(ascii + 1)};
    }
    return std::pair{line.substr(0, wide), line.substr(wide + wide_colon.size())};
}

}  // namespace

Secret account_summary(const MacosSigning& macos) {
    std::vector<std::string> lines;
    if (macos.signing_identity) lines.push_back(fmt::format("企业开发者证书名称： \"{}\"", *macos.signing_identity));
    if (macos.apple_id) lines.push_back(fmt::format("开发者账户：{}", *macos.apple_id));
    if (macos.app_specific_password) lines.push_back("专用密码：" + macos.app_specific_password->expose());
    if (macos.team_id) lines.push_back(fmt::format("团队ID：{}", *macos.team_id));
    if (macos.p12_password) lines.push_back("企业开发者证书密码：" + macos.p12_password->expose());
    if (lines.empty()) return Secret();
    lines.insert(lines.begin(), "苹果开发者账号信息：");
    Secret text(join(lines, "\n"));
    for (auto& line : lines) wipe(line);
    return text;
}

void read_account_summary(std::string_view text, MacosSigning& macos) {
    for (const auto line : split_lines(text)) {
        const auto parts = split_at_colon(trim(line));
        if (!parts) continue;
        const auto value = without_quotes(parts->second);
        if (value.empty()) continue;
        if (const auto field = field_of_key(parts->first)) set_field(macos, *field, std::string(value));
    }
}

}  // namespace tavik::tools
