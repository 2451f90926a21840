/*
 * Totals what an account used of GitHub Actions and what it cost, for one read-only tool.
 * report_usage checks the dates, connects, settles which account is meant and fetches the usage
 * report. Usage then sums the report's Actions items, and describe and structured turn the same
 * sums into text and JSON. With no account given, the login behind the token stands in, which is
 * possible for personal accounts only. A year or month that is left out is not sent, and period_of
 * words the span accordingly.
 */
#include "base/text.h"
#include "forges/api_path.h"
#include "forges/github/tools.h"

namespace tavik::forges::github {
namespace {

using namespace gate;

struct BillingActionsArgs {
    std::string credential_name;
    std::optional<std::string> account;
    std::optional<bool> is_org;
    std::optional<int64_t> year;
    std::optional<int64_t> month;
};
TAVIK_RECORD(BillingActionsArgs, credential_name, account, is_org, year, month)

Result<std::string> own_login(RestClient& client) {
    const auto response = TRY(client.exchange({.path = "/user"}));
    if (!response.ok()) {
        return executor_failed("自动识别账号失败：GET /user 返回 {}: {}（token 无效或越权）",
                               net::status_text(response.status), client.quote(response, 160));
    }
    const auto user = TRY_OR(parse_json(response.body), executor_failed("/user 响应非 JSON: {}", error.text));
    const auto login = text_at(user, "login", "");
    // text_at falls back to "" here, so a missing login and an empty one end in the same error and
    // an empty name never reaches the billing path.
    if (login.empty()) return executor_failed("/user 响应缺 login 字段");
    return login;
}

Result<std::string> account_of(RestClient& client, const BillingActionsArgs& args) {
    const auto account = non_blank(args.account);
    // Must come before own_login: the token's login is a user's name, and with is_org set it would
    // be put under /organizations/.
    if (!account && args.is_org == true)
        return invalid_input("组织账号必须显式传 account（组织名），无法从 token 自动推断");
    if (!account) return own_login(client);
    // Checks a name the caller typed; a login that came from GitHub has already been returned
    // above.
    if (!is_valid_github_owner(*account))
        return invalid_input("account 不合法（仅字母数字与连字符、不以 - 起止、≤39 字符）: {}", *account);
    return *account;
}

// Year 2025 with month 3 gives "2025-03", month 3 alone gives "本年 03 月", and a year alone is
// worded as a running total so that nobody reads it as one month. The test for both has to come
// first, or the year test would swallow it.
std::string period_of(const BillingActionsArgs& args) {
    if (args.year && args.month) return fmt::format("{}-{:02}", *args.year, *args.month);
    if (args.year) return fmt::format("{} 年至今累计（未指定月份，非单月）", *args.year);
    if (args.month) return fmt::format("本年 {:02} 月", *args.month);
    return "本年至今累计（未指定 year/month，非当月用量）";
}

struct SkuTotal {
    std::string unit;
    double quantity = 0;
    double net = 0;
};

// Running sums over the Actions items of one report. minutes counts time, while compute, storage
// and gross are money; compute and storage are net amounts, and their sum is what the answer shows
// as the net cost.
struct Usage {
    double minutes = 0;
    double compute = 0;
    double storage = 0;
    double gross = 0;
    size_t items = 0;
    std::map<std::string, SkuTotal> by_sku;

    void add(const Json& item) {
        if (!equals_ignoring_ascii_case(text_at(item, "product"), "actions")) return;
        // An amount that is missing or not a number counts as 0, so one incomplete item does not
        // spoil the sums.
        const auto amount = [&](std::string_view key) { return as_double(member(item, key)).value_or(0); };
        const auto unit = text_at(item, "unitType", "");
        // The unit alone decides the split: an item in minutes is compute, and whatever has
        // another unit goes to storage. An item of 120 minutes with net 0.96 adds 120 to minutes
        // and 0.96 to compute; one in GB-hours with net 0.10 adds 0.10 to storage and leaves
        // minutes alone.
        const bool is_compute = equals_ignoring_ascii_case(unit, "minutes");
        if (is_compute) minutes += amount("quantity");
        (is_compute ? compute : storage) += amount("netAmount");
        gross += amount("grossAmount");
        ++items;
        // try_emplace leaves an existing entry as it is, so a SKU keeps the unit of its first item
        // while later items add to its quantity and net.
        auto& sku = by_sku.try_emplace(text_at(item, "sku"), SkuTotal{unit}).first->second;
        sku.quantity += amount("quantity");
        sku.net += amount("netAmount");
    }
};

std::string describe(const Usage& usage) {
    auto text = fmt::format(
        "  运行时长合计 {:.0f} 分钟（原始墙钟，非免费额度折算口径）\n"
        "  实付净费用 ${:.2f} = compute ${:.2f} + storage ${:.2f}（毛 ${:.2f} 为名义全价，已扣免费额度）\n"
        "  注：GitHub 未开放「免费额度余量」公开 API，此为实际用量+计费，"
        "与网页 Included usage 卡片（如 2000/2000、reset in N 天）口径不同。",
        usage.minutes, usage.compute + usage.storage, usage.compute, usage.storage, usage.gross);
    // items counts Actions items only, so a report full of other products still gets the "no
    // records" line, and by_sku is then empty too.
    text += usage.items > 0 ? "\n  按 SKU：" : "\n  本期没有 Actions 计费记录（可能尚未跑过 CI / 该周期无用量）";
    for (const auto& [sku, total] : usage.by_sku) {
        text += fmt::format("\n    {}: {:.0f} {}  净${:.2f}", sku, total.quantity, total.unit, total.net);
    }
    // Only compute triggers the warning; a storage charge shows up in the totals above but not
    // here.
    if (usage.compute > 0) {
        text += fmt::format(
            "\n  ⚠️ compute 已超免费额度开始计费（净 ${:.2f}）—— 继续发版会产生费用、额度月底前不重置；"
            "可换有额度的 GitHub 账号重推 tag。",
            usage.compute);
    }
    return text +
           "\n  注：判断「Actions 配额是否已耗尽」别只看本接口——"
           "免费账号配额耗尽时 GitHub 直接拒绝调度、不计费，净费用会停在 $0。"
           "更可靠：看失败 run 的 github_run_jobs，若所有 job failure 且无任何失败 step（quota_exhausted_suspect=true），"
           "即配额耗尽 → 换有额度账号重推 tag。";
}

// Carries the same sums as describe, but unrounded: a net of 0.004 reads as $0.00 in the text and
// stays 0.004 here.
Json structured(const Usage& usage, std::string_view period) {
    auto skus = Json::array();
    for (const auto& [sku, total] : usage.by_sku) {
        skus.push_back(
            {{"sku", sku}, {"quantity", total.quantity}, {"unitType", total.unit}, {"netAmount", total.net}});
    }
    return {{"period", period},
            {"actions_minutes_total", usage.minutes},
            {"actions_compute_net_amount", usage.compute},
            {"actions_storage_net_amount", usage.storage},
            {"actions_net_amount", usage.compute + usage.storage},
            {"actions_gross_amount", usage.gross},
            {"item_count", usage.items},
            {"by_sku", skus}};
}

Result<ToolOutput> report_usage(const GitHub& github, ExecContext& call, const BillingActionsArgs& args) {
    // An empty optional compares as less than any number, so the presence test is needed: without
    // it, a call with no year would be refused as below 2020. The month check works the same way.
    // Both run before connect, so a bad date does not count as a use of the credential.
    if (args.year && (args.year < 2020 || args.year > 2100))
        return invalid_input("year 超出范围 2020-2100: {}", *args.year);
    if (args.month && (args.month < 1 || args.month > 12)) return invalid_input("month 必须 1-12: {}", *args.month);
    auto client = TRY(github.connect(call, args.credential_name));
    const auto account = TRY(account_of(client, args));
    // An absent is_org does not equal true, so it means a personal account, just like false.
    const auto* kind = args.is_org == true ? "organizations" : "users";

    const auto segment = TRY(path_segment("account", account));
    auto path = fmt::format("/{}/{}/settings/billing/usage", kind, segment);
    // Parameters are added only when given, so a call without them leaves the span to GitHub.
    // period_of looks at the same two fields and has to change along with these lines.
    if (args.year) push_query_param(path, "year", std::to_string(*args.year));
    if (args.month) push_query_param(path, "month", std::to_string(*args.month));
    const auto report = TRY(client.fetch(
        {.path = path,
         .hint = "（403/404 多为 token 缺账单读权限或账号未接入增强计费平台；组织端点需 owner/企业管理员）"}));

    Usage usage;
    // A report without usageItems runs this loop zero times and is answered as a period without
    // usage, not as an error.
    for (const auto& item : elements(member(report, "usageItems"))) usage.add(item);
    const auto period = period_of(args);
    auto output =
        client.answer(fmt::format("GitHub Actions 用量 · {}（{}，{}）\n{}", account, kind, period, describe(usage)));
    // Built from the same usage and period as the text, so the two halves of the answer cannot
    // disagree.
    output.structured = structured(usage, period);
    return output;
}

}  // namespace

// The limits in the input schema repeat those in report_usage, 2020 to 2100 and 1 to 12, so change
// them together. Only credential_name is required there; that an organization also needs account
// is enforced by account_of when the tool runs.
Builtin github_billing_actions(const GitHub& github) {
    return {
        .name = "github_billing_actions",
        .description =
            "查询 GitHub Actions 用量与计费（增强计费平台）：指定周期内 Actions 已用分钟合计、"
            "净费用（已扣套餐含量折扣后的实际计费；>0 即代表已超免费额度开始扣费）、按 SKU(Ubuntu/Windows/macOS) 明细。"
            "个人账号 account 可留空（用 token 自动识别真实登录名，比传可能是简称的关联账号更可靠）；"
            "组织账号传组织名 + is_org=true。"
            "⚠️ 周期：**不传 year/month 返回的是「本年至今累计」，不是当月**——要当月用量必须同时显式传 year + month。"
            "⚠️ 本接口没有「免费额度余量」字段，答不了「还剩多少分钟」；"
            "判断配额是否耗尽看 github_run_jobs 的 quota_exhausted_suspect，别拿这里的分钟数去和 2000 比。"
            "⚠️ 账号须已接入增强计费平台、且 token 有账单读权限（组织端点需组织 owner / 企业管理员），否则 403/404/410。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "引用的凭据 name（类型应为 github_token）")},
                {"account", property("string", "账号登录名：个人账号可留空（token 自动识别）；组织账号必填组织名")},
                {"is_org", property("boolean", "true=组织(/organizations)，false=个人(/users)，默认 false")},
                {"year", typed("integer",
                               {{"minimum", 2020}, {"maximum", 2100}, {"description", "账单年份（可选，默认当年）"}})},
                {"month", typed("integer", {{"minimum", 1},
                                            {"maximum", 12},
                                            {"description",
                                             "账单月份 1-12。**留空不是「默认当月」，而是返回全年至今累计**——"
                                             "要单月用量必须显式传（配 year 一起传）"}})},
            },
            {"credential_name"}),
        .output_schema = object_schema(
            {
                {"period",
                 property(
                     "string",
                     "本次统计覆盖的周期。未传 year/month 时是「本年至今累计」而非当月——拿它当月度用量会高估数倍")},
                {"actions_minutes_total",
                 property("number", "compute 原始墙钟运行分钟（未按 runner 倍率折算，≠ 网页 included 口径）")},
                {"actions_compute_net_amount",
                 property("number", "分钟类(runner)净费用；>0 = compute 已超免费额度开始计费")},
                {"actions_storage_net_amount", property("number", "存储(GB-hours)净费用；>0 = storage 已超免费额度")},
                {"actions_net_amount", property("number", "compute+storage 总净费用")},
                {"actions_gross_amount", property("number", "名义全价（已扣免费额度前），仅参考")},
                {"item_count", typed("integer")},
                {"by_sku", typed("array")},
            },
            {"actions_minutes_total", "actions_net_amount"}),
        .read_only = true,
        .group = gate::tool_groups::github,
        .run = with_args(github, report_usage),
    };
}

}  // namespace tavik::forges::github
