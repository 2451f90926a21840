#include "tools/credentials/passwords.h"

#include "base/log.h"
#include "base/masking.h"
#include "base/text.h"
#include "gate/schema.h"
#include "vault/secret_members.h"
#include "vault/totp.h"

namespace tavik::tools {
namespace {

using namespace gate;
using vault::CredentialKind;

constexpr Logger logger{"tavik_lib::services::vault::executor::builtin::password"};
constexpr usize default_page = 100;
constexpr usize largest_page = 500;
constexpr size_t shown_chars = 60;
constexpr uint64_t default_clear_secs = 15;
constexpr uint64_t longest_clear_secs = 30;

struct PasswordEntry {
    std::string name;
    std::optional<std::string> account;
    std::optional<std::string> url;
    std::optional<std::string> notes;
    bool has_totp = false;
    std::optional<int64_t> expires_at;
};
TAVIK_RECORD(PasswordEntry, name, account, url, notes, has_totp, expires_at)

struct PasswordPage {
    size_t total = 0;
    size_t returned = 0;
    bool has_more = false;
    std::vector<PasswordEntry> credentials;
};
TAVIK_RECORD(PasswordPage, total, returned, has_more, credentials)

std::optional<Secret> secret_member(const Json& value, std::string_view key) {
    Secret secret(string_at(value, key).value_or(""));
    return secret.empty() ? std::nullopt : std::optional(std::move(secret));
}

std::optional<std::string> masked_member(const vault::OpenCredential& credential, std::optional<std::string> text) {
    for (const auto& secret : vault::collect_secret_strings(credential.kind, credential.value)) {
        if (text) text = redact_secrets(*text, {secret.expose()});
    }
    return text;
}

/// Those that the access chain admits, most recently updated first.
Result<std::vector<PasswordEntry>> collect_password_entries(const Passwords& passwords, ExecContext& call) {
    std::vector<PasswordEntry> entries;
    for (const auto& meta : TRY(passwords.rows.search({.kind = CredentialKind::GenericPassword}))) {
        if (call.stop.stop_requested()) return cancelled();
        const auto credential = passwords.access.resolve_credential_for_tool(call.access, call.capability, meta.name);
        if (!credential) {
            logger.warn("{} 跳过凭据 {}: {}", call.capability, meta.name, credential.error());
        } else if (const auto value = parse_json(credential->value.expose())) {
            // Masked now: shortening or searching a note that quotes the password would give it away piece by piece.
            const auto shown = [&](std::string_view key) { return masked_member(*credential, string_at(*value, key)); };
            entries.push_back({meta.name, meta.account, shown("url"), shown("notes"),
                               secret_member(*value, "totp_secret").has_value(), meta.expires_at});
        }
    }
    return entries;
}

PasswordPage paginate(const std::vector<PasswordEntry>& entries, std::optional<usize> limit,
                      std::optional<usize> offset) {
    const auto first = std::min<usize>(offset.value_or(0), entries.size());
    const auto end =
        std::min<usize>(first + std::clamp<usize>(limit.value_or(default_page), 1, largest_page), entries.size());
    return {entries.size(), end - first, end < entries.size(), {entries.begin() + first, entries.begin() + end}};
}

std::string entry_line(const PasswordEntry& entry) {
    std::vector<std::string> parts{fmt::format("[{}]", entry.name)};
    if (entry.account) parts.push_back("account=" + *entry.account);
    if (entry.url) parts.push_back("url=" + ellipsize(*entry.url, shown_chars));
    if (entry.has_totp) parts.push_back("TOTP=✓");
    if (entry.expires_at) parts.push_back("expires=" + format_unix_time(*entry.expires_at));
    if (entry.notes && !entry.notes->empty()) parts.push_back("notes=" + ellipsize(*entry.notes, shown_chars));
    return join(parts, " · ");
}

ToolOutput answer_page(const PasswordPage& page, std::string_view header, std::string_view call_text) {
    ToolOutput output{.summary = fmt::format("{} -> {} / {} entries", call_text, page.returned, page.total),
                      .structured = to_json(page)};
    if (page.credentials.empty()) {
        output.text = fmt::format("（{} 0 条 generic_password 凭据）", header);
        return output;
    }
    output.text = fmt::format("✓ {} 本页 {} 条 · 共 {} 条 generic_password 凭据（🔒 不含密码）：", header, page.returned,
                              page.total);
    if (page.has_more) output.text += "\n  ↳ 还有更多，传 offset 翻页或增大 limit（上限 500）";
    for (const auto& entry : page.credentials) {
        output.credential_names.push_back(entry.name);
        output.text += "\n  " + entry_line(entry);
    }
    return output;
}

Json page_arguments(SchemaEntries properties, const std::vector<std::string_view>& required = {}) {
    properties.emplace_back(
        "limit", typed("integer",
                       {{"minimum", 1}, {"maximum", largest_page}, {"description", "返回上限（默认 100，上限 500）"}}));
    properties.emplace_back("offset", typed("integer", {{"minimum", 0}, {"description", "偏移（分页用，默认 0）"}}));
    return object_schema(properties, required);
}

Json page_schema() {
    const auto entry = object_schema({
        {"name", typed("string")},
        {"account", typed(nullable("string"))},
        {"url", typed(nullable("string"))},
        {"notes", typed(nullable("string"))},
        {"has_totp", typed("boolean")},
        {"expires_at", typed(nullable("integer"))},
    });
    return object_schema({{"total", typed("integer")},
                          {"returned", typed("integer")},
                          {"has_more", typed("boolean")},
                          {"credentials", array_of(entry)}},
                         {"total", "returned", "credentials"});
}

struct ListArgs {
    std::optional<usize> limit;
    std::optional<usize> offset;
};
TAVIK_RECORD(ListArgs, limit, offset)

Result<ToolOutput> list(const Passwords& passwords, ExecContext& call, const ListArgs& args) {
    return answer_page(paginate(TRY(collect_password_entries(passwords, call)), args.limit, args.offset), "全部",
                       "password_list()");
}

Builtin password_list(const Passwords& passwords) {
    return {
        .name = "password_list",
        .description =
            "列出所有 generic_password 类型凭据的元数据（name / account / url / notes / 是否配 TOTP）。"
            "支持 limit/offset 分页（默认上限 100）。🔒 **绝不**返回明文 password 或 totp_secret。",
        .input_schema = page_arguments({}),
        .output_schema = page_schema(),
        .read_only = true,
        .group = gate::tool_groups::passwords,
        .run = with_args(passwords, list),
    };
}

struct SearchArgs {
    std::string keyword;
    std::optional<usize> limit;
    std::optional<usize> offset;
};
TAVIK_RECORD(SearchArgs, keyword, limit, offset)

Result<ToolOutput> search(const Passwords& passwords, ExecContext& call, const SearchArgs& args) {
    const auto keyword = to_lower(trim(args.keyword));
    if (keyword.empty()) return invalid_input("keyword 不能为空");
    auto entries = TRY(collect_password_entries(passwords, call));
    std::erase_if(entries, [&](const PasswordEntry& entry) {
        const auto text = fmt::format("{} {} {} {}", entry.name, entry.account.value_or(""), entry.url.value_or(""),
                                      entry.notes.value_or(""));
        return !contains(to_lower(text), keyword);
    });
    return answer_page(paginate(entries, args.limit, args.offset), fmt::format("匹配「{}」", args.keyword),
                       fmt::format("password_search(keyword={})", debug_quoted(args.keyword)));
}

Builtin password_search(const Passwords& passwords) {
    return {
        .name = "password_search",
        .description =
            "按关键词模糊搜索 generic_password 凭据（匹配 name / account / url / notes 任一字段，不区分大小写）。"
            "支持 limit/offset 分页。🔒 不返回密码明文。",
        .input_schema = page_arguments(
            {{"keyword", property("string", "搜索关键词（匹配 name / account / url / notes）")}}, {"keyword"}),
        .output_schema = page_schema(),
        .read_only = true,
        .group = gate::tool_groups::passwords,
        .run = with_args(passwords, search),
    };
}

/// What a tool adds to the two refusals of `open_password`.
struct Wording {
    std::string_view wrong_kind;
    std::string_view not_json;
};

Result<Json> open_password(const Passwords& passwords, ExecContext& call, const std::string& name,
                           Wording wording = {}) {
    // First, so that a scoped token learns nothing about the names and kinds beyond its scope.
    TRY(check_token_credential_whitelist(call.access, call.capability, name));
    const auto row = TRY(passwords.rows.by_name(name));
    if (!row) return not_found("凭据 {} 不存在", name);
    if (row->kind != CredentialKind::GenericPassword) {
        return invalid_input("凭据 {} 类型为 {}，不是 generic_password{}", name, enum_name(row->kind),
                             wording.wrong_kind);
    }
    const auto credential = TRY(passwords.access.resolve_credential_for_tool(call.access, call.capability, name));
    return TRY_OR(parse_json(credential.value.expose()),
                  invalid_input("凭据 {} 值不是合法 JSON{}", name, wording.not_json));
}

Result<vault::TotpCode> current_code(const Passwords& passwords, const Json& value, std::string_view name) {
    const auto seed = secret_member(value, "totp_secret");
    if (!seed) return invalid_input("凭据 {} 未配置 totp_secret", name);
    return TRY(vault::totp_from_secret(*seed)).code_at(passwords.clock.unix_seconds());
}

struct TotpGenerateArgs {
    std::string credential_name;
};
TAVIK_RECORD(TotpGenerateArgs, credential_name)

Result<ToolOutput> generate_code(const Passwords& passwords, ExecContext& call, const TotpGenerateArgs& args) {
    const auto& name = args.credential_name;
    const auto value =
        TRY(open_password(passwords, call, name, {"；仅 generic_password 支持 TOTP", "，无法解析 totp_secret"}));
    const auto [code, remaining, period] = TRY(current_code(passwords, value, name));
    return ToolOutput{
        .text = fmt::format("🔢 TOTP for {}: {}\n  有效剩余: {} 秒（{}s 周期内有效）", name, code, remaining, period),
        .credential_names = {name},
        .summary = fmt::format("totp_generate(name={}) -> {} (remaining={}s)", name, code, remaining),
    };
}

Builtin totp_generate(const Passwords& passwords) {
    return {
        .name = "totp_generate",
        .description =
            "为某个配了 TOTP 密钥的 generic_password 凭据生成当前 6 位码（30s 内有效）。"
            "返回码 + 剩余有效秒数。🔒 不返回 totp_secret 本身。",
        .input_schema = object_schema(
            {{"credential_name", property("string", "generic_password 凭据 name（必须配了 totp_secret）")}},
            {"credential_name"}),
        .read_only = true,
        .group = gate::tool_groups::passwords,
        .run = with_args(passwords, generate_code),
    };
}

struct CopyToClipboardArgs {
    std::string credential_name;
    std::optional<std::string> field;
    std::optional<uint64_t> auto_clear_secs;
};
TAVIK_RECORD(CopyToClipboardArgs, credential_name, field, auto_clear_secs)

Result<Secret> text_to_copy(const Passwords& passwords, const Json& value, std::string_view name,
                            std::string_view field) {
    if (field == "totp") return Secret(TRY(current_code(passwords, value, name)).code);
    if (field != "password") return invalid_input("不支持的 field: {}（允许 password / totp）", field);
    auto password = secret_member(value, "password");
    if (!password) return invalid_input("凭据 {} 没有 password 字段", name);
    return std::move(*password);
}

Result<ToolOutput> copy_to_clipboard(const Passwords& passwords, ExecContext& call, const CopyToClipboardArgs& args) {
    const auto& name = args.credential_name;
    const auto field = args.field.value_or("password");
    const auto text = TRY(text_to_copy(passwords, TRY(open_password(passwords, call, name)), name, field));

    const auto delay = std::min(args.auto_clear_secs.value_or(default_clear_secs), longest_clear_secs);
    const auto clear_after = delay > 0 ? std::optional<Duration>(std::chrono::seconds(delay)) : std::nullopt;
    TRY_OR(passwords.clipboard.copy_secret_to_clipboard(text, clear_after),
           custom_error("写入剪贴板失败: {}", error.text));
    return ToolOutput{
        .text = fmt::format("✓ {} 已复制到系统剪贴板（{}）\n  凭据: {}\n  🔒 明文未返回给 AI",
                            field == "totp" ? "TOTP 当前码" : "密码",
                            delay > 0 ? fmt::format("{} 秒后自动清除", delay) : "不自动清除", name),
        .credential_names = {name},
        .summary = fmt::format("copy_to_clipboard(name={}, field={}, len={}, auto_clear={}s)", name, field, text.size(),
                               delay),
    };
}

Builtin password_copy_to_clipboard(const Passwords& passwords) {
    return {
        .name = "password_copy_to_clipboard",
        .description =
            "把指定 generic_password 凭据的明文密码（或 TOTP 当前码）复制到**系统剪贴板**，"
            "默认 15 秒后自动清除（仅当剪贴板内容仍是本工具写入时清除，不影响用户后续复制）。"
            "🔒 明文永远不返回给 AI，AI 只收到「已复制 ✓」。（已标记为密码，请剪贴板管理器不记入历史。）"
            "⚠️ 默认 require_confirm=true，调用前桌面端会弹窗审批。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "generic_password 凭据 name")},
                {"field", property("string", "复制哪个字段：password（默认）/ totp",
                                   {{"enum", Json::array({"password", "totp"})}})},
                {"auto_clear_secs", typed("integer", {{"minimum", 0},
                                                      {"maximum", longest_clear_secs},
                                                      {"description", "自动清除秒数（默认 15，上限 30，0=不清除）"}})},
            },
            {"credential_name"}),
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::password_copy,
        .group = gate::tool_groups::passwords,
        .run = with_args(passwords, copy_to_clipboard),
    };
}

}  // namespace

std::vector<Builtin> password_tools(const Passwords& passwords) {
    return {password_list(passwords), password_search(passwords), totp_generate(passwords),
            password_copy_to_clipboard(passwords)};
}

}  // namespace tavik::tools
