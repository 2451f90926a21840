/*
 * Answers an agent's questions about stored credentials from their metadata: a filtered and paged
 * list, one entry by name, those near expiry and those that a capability may use. Each path is
 * limited to what the token can see, though at different points. The paged list hands the visible
 * set to the query, since dropping rows afterwards would leave short pages and a total that counts
 * hidden rows. The lookup checks the name, and the other two pass whole results through
 * visible_to. The listings share list_line, so a credential opens the same way in each of them.
 */
#include "base/numbers.h"
#include "base/text.h"
#include "gate/call_summary.h"
#include "gate/schema.h"
#include "tools/inspection/inspection.h"

namespace tavik::tools {
namespace {

using namespace gate;
using vault::CredentialKind;
using vault::CredentialMeta;
using vault::CredentialSortKey;

constexpr int64_t day = 86400;

// Takes the result by value, so it can erase in place and wrap a store call directly. A failed
// result passes through untouched for the caller's TRY to return. It suits only complete results:
// on a single page it would remove rows that the page's total had already counted.
Result<std::vector<CredentialMeta>> visible_to(const ExecContext& call,
                                               Result<std::vector<CredentialMeta>> credentials) {
    if (credentials)
        std::erase_if(*credentials, [&](const auto& credential) { return !call.access.can_see(credential.name); });
    return credentials;
}

// An empty list counts as no list, just like an absent one. The texts that tell the two cases
// apart for the reader depend on this, so a joined list is never printed as empty brackets.
bool has_allow_list(const CredentialMeta& credential) {
    return credential.allowed_capabilities && !credential.allowed_capabilities->empty();
}

// Begins with the line break instead of ending with it, so callers append entries straight to a
// heading that has none, and further details can follow on the same line.
std::string list_line(const CredentialMeta& credential) {
    return fmt::format("\n  - {} ({})", credential.name, enum_name(credential.kind));
}

// Leaves out account, expiry, remark and allow list when there is nothing to show, but always
// states the last use and the count. A credential with no optional data gives \" · 从未使用 ·
// use_count=0\" if it was never used.
std::string details_of(const CredentialMeta& credential) {
    std::string text;
    if (credential.account) text += " · account=" + *credential.account;
    if (credential.expires_at) text += " · 过期=" + format_unix_time(*credential.expires_at);
    text += credential.last_used_at ? " · 最近使用=" + format_unix_time(*credential.last_used_at) : " · 从未使用";
    text += fmt::format(" · use_count={}", credential.use_count);
    if (credential.remark && !credential.remark->empty()) text += " · 备注=" + *credential.remark;
    if (has_allow_list(credential)) text += fmt::format(" · 白名单=[{}]", join(*credential.allowed_capabilities, ","));
    return text;
}

// Every field is optional, so that a call can tell an omitted filter from a given one; list()
// supplies the defaults. The names are the same as the properties in the tool's input schema.
struct ListCredentialsArgs {
    std::optional<std::string> kind;
    std::optional<std::string> name_contains;
    std::optional<std::string> sort_by;
    std::optional<bool> ascending;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};
TAVIK_RECORD(ListCredentialsArgs, kind, name_contains, sort_by, ascending, limit, offset)

Result<ToolOutput> list(const Inspection& vault, ExecContext& call, const ListCredentialsArgs& args) {
    const auto kind = enum_from_name<CredentialKind>(args.kind.value_or(""));
    // Tests args.kind first, because an omitted kind means no filter and isn't an error. A given
    // but unknown kind is refused, as ignoring it would answer a narrower question with
    // credentials of all kinds.
    if (args.kind && !kind) return invalid_input("未知凭据类型 kind={}", *args.kind);
    // Unlike an unknown kind, an unknown sort field isn't refused: it falls back to UpdatedAt, the
    // same as an omitted one. That changes only the order of the rows, and the summary names the
    // field really used.
    const auto sort_by =
        enum_from_name<CredentialSortKey>(args.sort_by.value_or("")).value_or(CredentialSortKey::UpdatedAt);
    // The database pages and counts, so that a page costs what it shows rather than what the vault holds.
    const auto found = TRY(vault.credentials.search_page({kind, args.name_contains, sort_by, args.ascending == true},
                                                         {args.limit, args.offset, call.access.visible_credentials}));
    // A reference into found, which must therefore stay alive and unchanged until the output is
    // built.
    const auto& page = found.credentials;
    const auto total = found.total;
    // The position after the last row returned, which is also the next offset to ask for. With 45
    // matches, offset 20 and 10 rows it is 30, so the hint below reports 15 more and offset=30.
    // The clamp keeps an offset beyond the matches from pushing it past them: offset 60 with an
    // empty page gives 45, and no hint follows. An omitted limit needs no case of its own, because
    // the size of the page is what counts.
    const auto end = std::clamp<int64_t>(args.offset.value_or(0), 0, total) + std::ssize(page);

    auto text =
        total == 0 ? "（金库内没有匹配的凭据）" : fmt::format("匹配 {} 条凭据（本次返回 {} 条）：", total, page.size());
    // Order matters within an entry: list_line supplies the line break and the name, and
    // details_of continues that line.
    for (const auto& credential : page) text += list_line(credential) + details_of(credential);
    if (end < total) text += fmt::format("\n（还有 {} 条未显示，传 offset={} 继续）", total - end, end);
    return ToolOutput{
        .text = text,
        .summary = fmt::format("list_credentials(kind={}, name={}, sort={}, limit={}, offset={}) -> {}/{} rows",
                               option_text(args.kind), option_text(args.name_contains), enum_name(sort_by),
                               option_text(args.limit), option_text(args.offset), page.size(), total),
        .structured = Json{{"total", total},
                           {"returned", page.size()},
                           {"offset", args.offset.value_or(0)},
                           {"credentials", to_json(page)}},
    };
}

Builtin list_credentials(const Inspection& vault) {
    // Describes one element of the structured credentials array, whose rows come from to_json.
    // Fields that a credential may lack are nullable, so a client must expect null there.
    const auto entry = object_schema({
        {"name", typed("string")},
        {"kind", typed("string")},
        {"account", typed(nullable("string"))},
        {"remark", typed(nullable("string"))},
        {"expires_at", typed(nullable("integer"))},
        {"last_used_at", typed(nullable("integer"))},
        {"use_count", typed("integer")},
        {"allowed_capabilities", typed(nullable("array"), {{"items", typed("string")}})},
    });
    return {
        .name = "list_credentials",
        .description =
            "列出 Tavik 金库中保存的凭据元数据（绝不含明文 value，仅 name/kind/account/remark/expires_at/last_used_at/use_count/allowed_capabilities）。"
            "可按 kind 或关键词（匹配 name / 备注 / account）过滤，可按 use_count/last_used_at/expires_at 等排序，支持 limit/offset 分页。"
            "当用户问『我有多少 X 凭据』『最久没用的凭据』时**先调这个**。remark 是桌面端的「备注（AI 可读）」；"
            "通用密码里的「私密备注」与密码一起加密，不返回 —— remark 为空不代表用户没写过备注。",
        .input_schema = object_schema({
            {"kind", property("string", "可选凭据类型过滤", {{"enum", enum_names<CredentialKind>}})},
            {"name_contains",
             property("string", "可选：关键词，按 name / 备注 / account 子串过滤（不区分大小写），如「cloudflare」")},
            {"sort_by", property("string", "排序字段（默认 updated_at）", {{"enum", enum_names<CredentialSortKey>}})},
            {"ascending", property("boolean", "升序（默认 false = 降序）")},
            {"limit", property("integer", "返回上限（默认不限）", {{"minimum", 1}})},
            {"offset", property("integer", "偏移（分页用，默认 0）", {{"minimum", 0}})},
        }),
        .output_schema = object_schema(
            {
                {"total", property("integer", "过滤后匹配总数")},
                {"returned", property("integer", "本次返回条数")},
                {"offset", typed("integer")},
                {"credentials", array_of(entry)},
            },
            {"total", "returned", "credentials"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, list),
    };
}

struct GetCredentialMetaArgs {
    std::string name;
};
TAVIK_RECORD(GetCredentialMetaArgs, name)

Result<ToolOutput> describe(const Inspection& vault, ExecContext& call, const GetCredentialMetaArgs& args) {
    const auto found = TRY(vault.credentials.by_name(args.name));
    // Missing and hidden credentials get the same reply, so the error doesn't reveal that a hidden
    // name is taken. The check for a missing one comes first and the dereferences below rely on
    // it.
    if (!found || !call.access.can_see(args.name)) return not_found("凭据 {} 不存在", args.name);
    const auto time_or = [](std::optional<int64_t> time, const char* absent) {
        return time ? format_unix_time(*time) : absent;
    };
    // Chooses the text for a credential without a usable list. The two cases are opposites: a list
    // that couldn't be read permits no capability, while a list that is absent or empty permits
    // all of them. Showing one for the other would mislead the agent about what it may call.
    const auto* without_list =
        found->allowed_capabilities_unreadable ? "（白名单无法读取 = 不允许任何能力）" : "（无白名单 = 允许所有能力）";
    return ToolOutput{
        .text =
            fmt::format("凭据 {} (kind={})\n  account: {}\n  remark: {}\n  expires_at: {}\n  allowed_capabilities: {}\n"
                        "  use_count: {}\n  last_used_at: {}\n  created_at: {} / updated_at: {}",
                        found->name, enum_name(found->kind), found->account.value_or("（无）"),
                        found->remark.value_or("（无）"), time_or(found->expires_at, "（永不过期）"),
                        has_allow_list(*found) ? join(*found->allowed_capabilities, ", ") : without_list,
                        found->use_count, time_or(found->last_used_at, "（从未使用）"),
                        format_unix_time(found->created_at), format_unix_time(found->updated_at)),
        .summary = fmt::format("get_credential_meta(name={})", args.name),
    };
}

Builtin get_credential_meta(const Inspection& vault) {
    return {
        .name = "get_credential_meta",
        .description =
            "取单个凭据的元数据（按 name 精确查找，区分大小写）。绝不含明文 value。当 AI 想知道某个凭据的 account / 过期时间 / 调用历史时使用。"
            "remark 只含桌面端的「备注（AI 可读）」，通用密码的「私密备注」加密保存、不返回。",
        .input_schema = object_schema({{"name", property("string", "凭据 name（精确匹配，区分大小写）")}}, {"name"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_args(vault, describe),
    };
}

struct ListExpiringArgs {
    std::optional<int64_t> within_days;
};
TAVIK_RECORD(ListExpiringArgs, within_days)

Result<ToolOutput> list_expiring(const Inspection& vault, ExecContext& call, const ListExpiringArgs& args) {
    // A negative number of days is raised to 0, which puts the cutoff at the present moment and
    // leaves what has already expired. There is no upper bound here, so a huge value reaches the
    // arithmetic below.
    const auto days = std::max<int64_t>(args.within_days.value_or(30), 0);
    // Read once, so that the cutoff and the days left of each row are measured from the same
    // moment.
    const auto now = vault.clock.unix_seconds();
    // The default of 30 days becomes a cutoff 2592000 seconds from now. Saturating arithmetic
    // matters because days comes from the caller: a plain product could overflow int64_t, which is
    // undefined behaviour, whereas this stops at the limit and simply includes every later expiry.
    const auto expiring =
        TRY(visible_to(call, vault.credentials.expiring_by(saturating_add(now, saturating_mul(days, day)))));

    auto text = expiring.empty() ? fmt::format("（{} 天内没有即将过期的凭据）", days)
                                 : fmt::format("共 {} 条凭据将在 {} 天内过期（或已过期）：", expiring.size(), days);
    for (const auto& credential : expiring) {
        // Needs an expiry on every row, which the query by expiry has to ensure. Division drops
        // the fraction towards zero: 200000 seconds left read as 2 days, 90000 seconds past as 1
        // day, and one hour past as 0 days, still marked as expired because the sign of left
        // decides and not the day count.
        const auto left = saturating_sub(*credential.expires_at, now);
        text += list_line(credential) +
                (left < 0 ? fmt::format(" · ⚠️ 已过期 {} 天", -(left / day))
                          : fmt::format(" · 还剩 {} 天（{}）", left / day, format_unix_time(*credential.expires_at)));
    }
    return ToolOutput{
        .text = text,
        .summary = fmt::format("list_expiring_credentials(within_days={}) -> {} hits", days, expiring.size())};
}

Builtin list_expiring_credentials(const Inspection& vault) {
    return {
        .name = "list_expiring_credentials",
        .description = "列出即将在 N 天内过期的凭据 + 已过期的凭据（按距今时间升序）。让 AI 主动提醒用户轮换密钥。",
        .input_schema = object_schema({{"within_days", property("integer", "阈值天数（默认 30）。0 = 只看已过期。",
                                                                {{"minimum", 0}, {"maximum", 3650}})}}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, list_expiring),
    };
}

struct CredentialsForCapabilityArgs {
    std::string capability_name;
};
TAVIK_RECORD(CredentialsForCapabilityArgs, capability_name)

Result<ToolOutput> list_usable(const Inspection& vault, ExecContext& call, const CredentialsForCapabilityArgs& args) {
    const auto& capability = args.capability_name;
    // Visibility comes first and the credential's own rule second; both must allow it. The
    // capability name isn't looked up in the capability store, so an unknown name gives no error
    // but is matched against the rules like any other.
    auto usable = TRY(visible_to(call, vault.credentials.list()));
    std::erase_if(usable,
                  [&](const auto& credential) { return !capability_allowed_for_credential(credential, capability); });

    auto text = usable.empty() ? fmt::format("（没有任何凭据允许被能力 {} 使用）", capability)
                               : fmt::format("共 {} 条凭据允许被能力 {} 使用：", usable.size(), capability);
    // What remains has passed the rule, so a row with a list was matched by it, and a row without
    // one is open to every capability.
    for (const auto& credential : usable)
        text += list_line(credential) + (has_allow_list(credential) ? " · 白名单命中" : " · 无白名单（允许所有能力）");
    return ToolOutput{
        .text = text,
        .summary = fmt::format("credentials_for_capability(capability_name={}) -> {} hits", capability, usable.size())};
}

Builtin credentials_for_capability(const Inspection& vault) {
    return {
        .name = "credentials_for_capability",
        .description =
            "反查：给定一个能力 name，列出金库里『允许被该能力使用』的凭据（依据每条凭据的 allowed_capabilities 白名单；"
            "无白名单的凭据允许所有能力）。帮 AI 判断某能力能用哪些凭据。",
        .input_schema = object_schema({{"capability_name", property("string", "能力 name")}}, {"capability_name"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_args(vault, list_usable),
    };
}

}  // namespace

// The tools keep reading through vault's references after this returns, so the stores and the
// clock must outlive them.
std::vector<Builtin> credential_inspection_tools(const Inspection& vault) {
    return {list_credentials(vault), get_credential_meta(vault), credentials_for_capability(vault),
            list_expiring_credentials(vault)};
}

}  // namespace tavik::tools
