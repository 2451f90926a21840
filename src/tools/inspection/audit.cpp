/*
 * Builds three read-only tools that let an agent look through the audit log: the latest rows, a
 * filtered search, and totals with rankings. Each handler fills in defaults, asks `vault.audit`
 * within the scope given by `scoped_token_name`, and returns text along with a one-line summary of
 * the call. The two row tools share one renderer, which alone decides how much of a row is shown.
 * No state is kept here between calls.
 */
#include <cmath>

#include "base/numbers.h"
#include "base/text.h"
#include "gate/call_summary.h"
#include "gate/schema.h"
#include "tools/inspection/inspection.h"

namespace tavik::tools {
namespace {

using namespace gate;
using Number = std::optional<int64_t>;
using Text = std::optional<std::string>;

AuditScope scoped_token_name(const ExecContext& call) {
    // A call with a list of visible credentials gets a scope even when its token has no name.
    // Returning nullopt there would make it look like a call without such a list.
    return call.access.visible_credentials ? Text(call.token_name.value_or("")) : std::nullopt;
}

// Never the command, the input or the response: any of them may hold a token.
std::string render_rows(const std::vector<AuditLog>& rows, std::string_view label) {
    if (rows.empty()) return fmt::format("（{} 0 条审计）", label);
    auto text = fmt::format("{} {} 条审计（按时间倒序）：", label, rows.size());
    for (const auto& row : rows) {
        // Only the first eight characters of the id are shown, so they serve to recognise a row,
        // not as a full key.
        text += fmt::format("\n  [{}] {} cap={} caller={} status={} duration={}ms creds={}", first_chars(row.id, 8),
                            format_unix_time(row.created_at), row.capability_name, row.caller.value_or("(unknown)"),
                            enum_name(row.status), row.duration_ms,
                            row.credential_names.empty() ? "（无凭据）" : join(row.credential_names, ","));
        // An error message can be long, so it is shortened to keep the list readable.
        if (row.error_message) text += " · err=" + ellipsize(*row.error_message, 100);
    }
    return text;
}

// For `limit`, these bounds tell the agent what the handlers enforce by clamping, so both have to
// change together.
Json count_property(std::string_view description, int64_t maximum) {
    return property("integer", description, {{"minimum", 1}, {"maximum", maximum}});
}

Json offset_property() {
    return property("integer", "偏移（分页用，默认 0）", {{"minimum", 0}});
}

struct RecentAuditLogsArgs {
    Number limit;
    Number offset;
};
TAVIK_RECORD(RecentAuditLogsArgs, limit, offset)

Result<ToolOutput> recent(const Inspection& vault, ExecContext& call, const RecentAuditLogsArgs& args) {
    // A value out of range is pulled in, not refused: 0 becomes 1 and 500 becomes 100, while a
    // missing one gives 20.
    const auto limit = std::clamp<int64_t>(args.limit.value_or(20), 1, 100);
    const auto rows =
        TRY(vault.audit.query({.limit = limit, .offset = args.offset}, scoped_token_name(call), AuditColumns::Outline));
    // The summary names the limit after clamping, and its row count is that of this page, not of
    // the whole log.
    return ToolOutput{.text = render_rows(rows, "最近"),
                      .summary = fmt::format("recent_audit_logs(limit={}, offset={}) -> {} rows", limit,
                                             option_text(args.offset), rows.size())};
}

Builtin recent_audit_logs(const Inspection& vault) {
    return {
        .name = "recent_audit_logs",
        .description =
            "最近 N 条 MCP 工具调用审计（按时间倒序，支持 offset 分页）。每条含：调用方 / 能力 / 状态 / 涉及的凭据 / 错误信息 / 耗时。"
            "**actual_command 字段含 token，永不返回给 AI**。",
        .input_schema = object_schema(
            {{"limit", count_property("返回多少条（默认 20，上限 100）", 100)}, {"offset", offset_property()}}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, recent),
    };
}

struct AuditSearchArgs {
    Text capability_name;
    Text status;
    Number start_at;
    Number end_at;
    Text keyword;
    Number limit;
    Number offset;
    std::optional<bool> via_temp_only;
};
TAVIK_RECORD(AuditSearchArgs, capability_name, status, start_at, end_at, keyword, limit, offset, via_temp_only)

Result<ToolOutput> search(const Inspection& vault, ExecContext& call, const AuditSearchArgs& args) {
    // An unknown name gives no status, just as leaving the filter out does. The next line tells
    // the two apart; without it a misspelt status would search across every status.
    const auto status = enum_from_name<AuditStatus>(args.status.value_or(""));
    if (args.status && !status) return invalid_input("未知审计状态 status={}", *args.status);
    // The values are matched to the filter's fields by position. Neighbours such as start and end,
    // or limit and offset, have types that convert to each other, so a swap would compile and
    // quietly search for something else. A limit of 1000 becomes 200, a missing one 50.
    const AuditFilter filter{args.capability_name, status,
                             args.start_at,        args.end_at,
                             args.keyword,         std::clamp<int64_t>(args.limit.value_or(50), 1, 200),
                             args.offset,          args.via_temp_only};
    const auto rows = TRY(vault.audit.query(filter, scoped_token_name(call), AuditColumns::Outline));
    return ToolOutput{.text = render_rows(rows, "查询"),
                      .summary = fmt::format("audit_search(cap={},status={},kw={},offset={}) -> {} rows",
                                             option_text(args.capability_name), option_text(args.status),
                                             option_text(args.keyword), option_text(args.offset), rows.size())};
}

// The status names offered come from the same enum that `search` parses, so a new status needs no
// change in this schema.
Builtin audit_search(const Inspection& vault) {
    return {
        .name = "audit_search",
        .description =
            "按多维条件查审计日志：能力名 / 状态 / 时间区间 / 关键词 / 是否临时授权，支持 offset 分页。"
            "回答用户『谁在用我的 X 凭据』『最近这周失败有哪些』之类问题。需要统计/失败率请改用 audit_stats。",
        .input_schema = object_schema({
            {"capability_name", property("string", "按能力 name 精确匹配")},
            {"status", property("string", "状态过滤", {{"enum", enum_names<AuditStatus>}})},
            {"start_at", property("integer", "Unix 秒时间戳起始（含）")},
            {"end_at", property("integer", "Unix 秒时间戳截止（含）")},
            {"keyword", property("string", "关键词模糊匹配（capability_name / caller / input_summary）")},
            {"limit", count_property("默认 50，上限 200", 200)},
            {"offset", offset_property()},
            {"via_temp_only", property("boolean", "只看经临时授权凭据完成的调用")},
        }),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, search),
    };
}

struct AuditStatsArgs {
    Number within_days;
    Number start_at;
    Number end_at;
    Number top_n;
};
TAVIK_RECORD(AuditStatsArgs, within_days, start_at, end_at, top_n)

std::string render_ranking(std::string_view title, const std::vector<AuditStatBucket>& buckets) {
    // An empty ranking gives an empty text, title included, so the caller can append it without a
    // test.
    auto text = buckets.empty() ? "" : fmt::format("\n  {}：", title);
    for (const auto& [key, count] : buckets) text += fmt::format("\n    - {} × {}", key, count);
    return text;
}

Result<ToolOutput> statistics(const Inspection& vault, ExecContext& call, const AuditStatsArgs& args) {
    // An empty optional compares as less than 0, so a missing `within_days` falls back to
    // `start_at`, as does a negative one. When both are given, `within_days` wins. At time
    // 1000000, 7 days give 1000000 - 604800 = 395200. The saturating arithmetic keeps a huge
    // number of days from overflowing.
    const auto start = args.within_days >= 0
                           ? saturating_sub(vault.clock.unix_seconds(), saturating_mul(*args.within_days, 86400))
                           : args.start_at;
    const auto top_n = args.top_n.value_or(5);
    const auto stats = TRY(vault.audit.stats(start, args.end_at, top_n, scoped_token_name(call)));
    // The test avoids a division by zero on an empty log, and 100.0 makes the division a
    // floating-point one. Rejected calls are not added to the errors: the rate is 12.5 for 1 error
    // among 8 calls, however many of the others were rejected.
    const double failure_rate = stats.total > 0 ? 100.0 * stats.error / stats.total : 0;
    // Text and structured output both give the rate to one decimal: 1 error in 3 calls reads 33.3
    // in each. The structured keys have to match the output schema in `audit_stats`.
    return ToolOutput{
        .text = fmt::format(
            "审计统计{}：\n  总调用={} · 成功={} · 失败={} · 拒绝={} · 失败率={:.1f}% · 平均耗时={:.0f}ms{}{}",
            start ? fmt::format("（自 {} 起）", format_unix_time(*start)) : "（全部历史）", stats.total, stats.success,
            stats.error, stats.rejected, failure_rate, stats.avg_duration_ms,
            render_ranking("调用最多的能力", stats.top_capabilities),
            render_ranking("调用最多的调用方", stats.top_callers)),
        .summary = fmt::format("audit_stats(start_at={}, end_at={}, top_n={}) -> total={}", option_text(start),
                               option_text(args.end_at), top_n, stats.total),
        .structured = Json{{"total", stats.total},
                           {"success", stats.success},
                           {"error", stats.error},
                           {"rejected", stats.rejected},
                           {"fail_rate_pct", std::round(failure_rate * 10) / 10},
                           {"avg_duration_ms", stats.avg_duration_ms},
                           {"top_capabilities", to_json(stats.top_capabilities)},
                           {"top_callers", to_json(stats.top_callers)}},
    };
}

Builtin audit_stats(const Inspection& vault) {
    // Describes one bucket of either ranking, so it has to agree with what `to_json` writes for
    // the buckets in `statistics`.
    const auto ranking = array_of(object_schema({{"key", typed("string")}, {"count", typed("integer")}}));
    return {
        .name = "audit_stats",
        .description =
            "审计聚合统计（可选时间窗）：一次拿到总调用数 / 成功·失败·拒绝计数 / 失败率 / 平均耗时 / 调用最多的能力 Top / 调用方 Top。"
            "回答『最近一周失败率多高』『哪个能力调得最多』时用，比 audit_search 拉明细更省。",
        .input_schema = object_schema({
            {"within_days", property("integer", "统计最近 N 天（便捷参数）", {{"minimum", 0}})},
            {"start_at", property("integer", "Unix 秒时间戳起始（含）")},
            {"end_at", property("integer", "Unix 秒时间戳截止（含）")},
            {"top_n", count_property("Top 榜单长度（默认 5，上限 50）", 50)},
        }),
        .output_schema = object_schema(
            {
                {"total", typed("integer")},
                {"success", typed("integer")},
                {"error", typed("integer")},
                {"rejected", typed("integer")},
                {"fail_rate_pct", typed("number")},
                {"avg_duration_ms", typed("number")},
                {"top_capabilities", ranking},
                {"top_callers", ranking},
            },
            {"total", "success", "error", "rejected", "fail_rate_pct", "avg_duration_ms"}),
        .read_only = true,
        .group = gate::tool_groups::inspection,
        .run = with_optional_args(vault, statistics),
    };
}

}  // namespace

// The builders are local to this file, so a new audit tool can be reached from outside only once
// it is added to this list.
std::vector<Builtin> audit_inspection_tools(const Inspection& vault) {
    return {recent_audit_logs(vault), audit_search(vault), audit_stats(vault)};
}

}  // namespace tavik::tools
