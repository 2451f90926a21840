/*
 * Builds three read-only tools that judge credentials by their metadata and by the audit log.
 * `scan_audit` fixes the time window and the current time, and its rows are then tallied into
 * `Outcomes`: by credential for the health score, by credential and capability for usage, and by
 * capability for the check of one credential's allow list. Credentials that the call can't see are
 * left out of the results. As a scan stops at `scan_limit` rows, its heading can warn that the
 * tallies may be incomplete.
 */
#include "tools/credentials/health.h"

#include <cmath>
#include <ranges>

#include "base/numbers.h"
#include "base/text.h"
#include "gate/call_summary.h"
#include "gate/schema.h"

namespace tavik::tools {
namespace {

using namespace gate;
using Lines = std::vector<std::string>;

constexpr int64_t day = 86400;
constexpr int64_t longest_window_days = 365;
constexpr size_t scan_limit = 10000;

/// The newest audit rows of the last days.
struct Scan {
    int64_t days;
    int64_t now;
    std::vector<AuditLog> rows;

    // A scan that returns exactly `scan_limit` rows counts as full, since nothing here tells
    // whether older rows were left out.
    bool full() const { return rows.size() >= scan_limit; }

    Lines heading(std::string title, std::string_view consequence_if_full) const {
        Lines lines{std::move(title)};
        if (full())
            lines.push_back(
                fmt::format("  ⚠️ 审计已达扫描上限 {} 条，{}", scan_limit, consequence_if_full));
        return lines;
    }
};

Result<Scan> scan_audit(const CredentialReview& review, int64_t wanted_days) {
    // The range in the schema is enforced here as well: 0 or a negative number becomes 1, and 1000
    // becomes 365. This also keeps `days * day` far from overflowing.
    const auto days = std::clamp<int64_t>(wanted_days, 1, longest_window_days);
    const auto now = review.clock.unix_seconds();
    auto rows = TRY(review.audit.query_unpaged({.start_at = now - days * day}, scan_limit, AuditColumns::Outline));
    // `now` travels with the rows, so that expiry and idle time are measured from the same moment
    // as the window.
    return Scan{days, now, std::move(rows)};
}

// Shares `longest_window_days` with the clamp in `scan_audit`, so the range that the schema
// announces is the one applied.
Json days_property(std::string_view description) {
    return typed("integer", {{"minimum", 1}, {"maximum", longest_window_days}, {"description", description}});
}

// A tally of audit rows. `latest` is the newest time counted, in Unix seconds, and stays 0 while
// nothing has been counted.
struct Outcomes {
    int64_t success = 0;
    int64_t error = 0;
    int64_t rejected = 0;
    int64_t latest = 0;

    void count(const AuditLog& row) {
        // The conditional picks the counter to increment; a status that is neither `Success` nor
        // `Error` counts as rejected.
        ++(row.status == AuditStatus::Success ? success : row.status == AuditStatus::Error ? error : rejected);
        latest = std::max(latest, row.created_at);
    }
};

// Starts from 100 and takes points off for expiry, disuse and failed calls, each at most once. A
// credential that has expired (30), sat idle for 200 days (15) and failed 3 of 5 calls (25) ends
// at 30, a D, which is also the lowest score possible.
class Grading {
public:
    Grading(const vault::CredentialMeta& credential, const Outcomes& outcomes, int64_t now) : name(credential.name) {
        // Without an expiry date nothing is judged. The saturating subtraction keeps extreme
        // stored times from overflowing.
        if (credential.expires_at) judge_expiry(saturating_sub(*credential.expires_at, now));
        // A credential younger than 90 days can't lose points for disuse. An older one that was
        // never used counts as idle since its creation.
        if (saturating_sub(now, credential.created_at) >= 90 * day) {
            judge_disuse(saturating_sub(now, credential.last_used_at.value_or(credential.created_at)) / day);
        }
        judge_calls(outcomes);
    }

    std::string grade() const { return score >= 90 ? "A" : score >= 70 ? "B" : score >= 50 ? "C" : "D"; }

    std::string name;
    int score = 100;
    Lines reasons;

private:
    // Zero points adds a remark without changing the score, as `judge_calls` does for rejected
    // calls.
    void deduct(int points, std::string reason) {
        score -= points;
        reasons.push_back(std::move(reason));
    }

    void judge_expiry(int64_t seconds_left) {
        // Dividing before negating matters: a saturated difference may be the lowest `int64_t`,
        // whose negation would overflow. Part days are dropped, so 36 hours past expiry is shown
        // as 1 day.
        if (seconds_left < 0) return deduct(30, fmt::format("已过期 {} 天", -(seconds_left / day)));
        // The limits are one above the whole days they cover: with 30 days and 5 hours left, 30 is
        // shown and 10 points go; with 7 days and 5 hours left, 7 is shown and 20 points go.
        if (seconds_left < 31 * day)
            deduct(seconds_left < 8 * day ? 20 : 10, fmt::format("{} 天内即将过期", seconds_left / day));
    }

    void judge_disuse(int64_t idle_days) {
        // Both limits are exclusive and count whole days: 90 idle days cost nothing, 91 cost 10
        // points, 180 still cost 10, and 181 cost 15.
        if (idle_days > 180) return deduct(15, fmt::format("{} 天未使用（建议归档或缩减）", idle_days));
        if (idle_days > 90) deduct(10, fmt::format("{} 天未使用（可考虑缩减）", idle_days));
    }

    void judge_calls(const Outcomes& outcomes) {
        // Below five finished calls the rate is taken as 0, so a single failure out of one call
        // isn't read as 100%. From five on, 2 failures of 5 (40%) cost 15 points and 3 of 5 (60%)
        // cost 25.
        constexpr int64_t fewest_for_a_rate = 5;
        // Rejected calls are left out of the rate, as the message to the user says; they only add
        // a remark below.
        const auto ran = outcomes.success + outcomes.error;
        const double rate = ran >= fewest_for_a_rate ? static_cast<double>(outcomes.error) / ran : 0;
        if (rate >= 0.5) {
            deduct(25, fmt::format("失败率 {:.0f}%（{} 失败 / {} 总，不含越权）", std::nearbyint(rate * 100),
                                   outcomes.error, ran));
        } else if (rate >= 0.3) {
            deduct(15, fmt::format("失败率 {:.0f}%（不含越权）", std::nearbyint(rate * 100)));
        }
        if (outcomes.rejected > 0)
            deduct(0, fmt::format("ⓘ {} 次越权调用被拦截（已防护，不计入健康分）", outcomes.rejected));
    }
};

struct HealthCheckArgs {
    std::optional<int64_t> days;
};
TAVIK_RECORD(HealthCheckArgs, days)

Result<ToolOutput> check_health(const CredentialReview& review, ExecContext& call,
                                const std::optional<HealthCheckArgs>& args) {
    const auto scan = TRY(scan_audit(review, args.value_or(HealthCheckArgs()).days.value_or(30)));
    std::map<std::string, Outcomes> outcomes;
    for (const auto& row : scan.rows) {
        // A row that names several credentials counts once for each of them.
        for (const auto& name : row.credential_names) outcomes[name].count(row);
    }
    std::vector<Grading> graded;
    for (const auto& credential : TRY(review.rows.list())) {
        // Hidden credentials are skipped before grading, so they aren't in the reported count
        // either. Indexing `outcomes` gives a credential without audit rows an empty tally, and it
        // is then judged by its dates alone.
        if (call.access.can_see(credential.name)) graded.emplace_back(credential, outcomes[credential.name], scan.now);
    }
    // Worst scores come first; being stable, the sort keeps credentials with equal scores in the
    // order in which `list` gave them.
    std::ranges::stable_sort(graded, {}, &Grading::score);

    auto lines =
        scan.heading(fmt::format("✓ 凭据健康检查（基于最近 {} 天审计），共 {} 个凭据：", scan.days, graded.size()),
                     "失败率/越权统计仅基于窗口内最新部分，可能不完整——可缩小 days 窗口");
    auto entries = Json::array();
    for (const auto& entry : graded) {
        const auto reasons = join(entry.reasons, "; ");
        lines.push_back(fmt::format("  [{}] {} —— {}分 / {}", entry.grade(), entry.name, entry.score,
                                    reasons.empty() ? "（一切正常）" : reasons));
        entries.push_back(
            {{"name", entry.name}, {"score", entry.score}, {"grade", entry.grade()}, {"reasons", reasons}});
    }
    return ToolOutput{
        .text = graded.empty() ? "（金库内还没有凭据）" : join(lines, "\n"),
        .summary = fmt::format("credential_health_check(days={}) -> {} credentials", scan.days, graded.size()),
        .structured = Json{{"days", scan.days}, {"truncated", scan.full()}, {"credentials", entries}},
    };
}

Builtin credential_health_check(const CredentialReview& review) {
    // Describes the entries that `check_health` builds, so the two must change together.
    const auto entry = object_schema({{"name", typed("string")},
                                      {"score", typed("integer")},
                                      {"grade", typed("string")},
                                      {"reasons", typed("string")}});
    return {
        .name = "credential_health_check",
        .description =
            "扫描所有凭据并打综合健康分（A/B/C/D）：过期天数 + 失败率 + 长期未用。"
            "让 AI 主动提醒『XX 凭据该轮换了』『XX 凭据连续 10 次调用失败』之类问题。",
        .input_schema = object_schema({{"days", days_property("失败率统计窗口（默认 30）")}}),
        .output_schema = object_schema(
            {{"days", typed("integer")}, {"truncated", typed("boolean")}, {"credentials", array_of(entry)}},
            {"days", "credentials"}),
        .read_only = true,
        .group = gate::tool_groups::credential_care,
        .run = with_args(review, check_health),
    };
}

struct UsageStatsArgs {
    std::optional<std::string> credential_name;
    std::optional<int64_t> days;
};
TAVIK_RECORD(UsageStatsArgs, credential_name, days)

/// By credential, then by capability.
using Usage = std::map<std::string, std::map<std::string, Outcomes>>;

// Turns the nested tallies into two forms in one pass: text lines grouped under each credential,
// and flat JSON rows that repeat the credential's name. Both follow the sorted order of the maps.
struct UsageReport {
    Lines lines;
    Json rows = Json::array();
    int64_t hits = 0;

    explicit UsageReport(const Usage& usage) {
        for (const auto& [credential, capabilities] : usage) {
            // The newline in front sets a blank line between groups, which the first group doesn't
            // need.
            lines.push_back(fmt::format("{}[{}]", lines.empty() ? "" : "\n", credential));
            for (const auto& [capability, outcomes] : capabilities) add(credential, capability, outcomes);
        }
    }

    void add(const std::string& credential, const std::string& capability, const Outcomes& outcomes) {
        // This binds by position, and all four fields are `int64_t`: reordering the fields of
        // `Outcomes` would still compile but mix up the numbers.
        const auto [success, error, rejected, latest] = outcomes;
        const auto total = success + error + rejected;
        // `total` is at least 1, because `usage_stats` creates an entry only to count a row in it.
        // Rejected calls count as failed here, unlike in the health score: 6 successes, 1 error
        // and 3 rejections give 40% here, but 1 of 7 there.
        const double failed_percent = static_cast<double>(error + rejected) / total * 100;
        // Hits are counted per credential, so a row that names two visible credentials adds two,
        // and hits may exceed the rows scanned.
        hits += total;
        lines.push_back(fmt::format("  {} —— total={} success={} error={} rejected={} fail_rate={:.1f}% last_used={}",
                                    capability, total, success, error, rejected, failed_percent,
                                    format_unix_time(latest)));
        // The rate is rounded to one decimal as in the text: 1 failure of 3 gives 33.3.
        rows.push_back({{"credential", credential},
                        {"capability", capability},
                        {"total", total},
                        {"success", success},
                        {"error", error},
                        {"rejected", rejected},
                        {"fail_rate_pct", std::round(failed_percent * 10) / 10},
                        {"last_used_at", latest}});
    }
};

Result<ToolOutput> usage_stats(const CredentialReview& review, ExecContext& call,
                               const std::optional<UsageStatsArgs>& args) {
    const auto [only, days] = args.value_or(UsageStatsArgs());
    const auto scan = TRY(scan_audit(review, days.value_or(30)));
    Usage usage;
    for (const auto& row : scan.rows) {
        for (const auto& name : row.credential_names) {
            // Without a requested name, `value_or(name)` equals `name` and lets each visible
            // credential through. The check must come before the indexing, which would otherwise
            // create empty groups and show hidden names.
            if (call.access.can_see(name) && only.value_or(name) == name) usage[name][row.capability_name].count(row);
        }
    }

    const UsageReport report(usage);
    const auto label = only ? "凭据 " + *only : "所有凭据";
    auto lines = scan.heading(fmt::format("✓ 最近 {} 天 {} 用量统计（扫描 {} 条审计，命中 {} 条）：", scan.days, label,
                                          scan.rows.size(), report.hits),
                              "仅统计了窗口内最新部分，结果可能不完整——请缩小 days 窗口再查");
    lines.insert(lines.end(), report.lines.begin(), report.lines.end());
    return ToolOutput{
        .text = usage.empty() ? fmt::format("（最近 {} 天内 {} 0 条相关调用；共扫描 {} 条审计）", scan.days, label,
                                            scan.rows.size())
                              : join(lines, "\n"),
        .summary = fmt::format("credential_usage_stats(cred={}, days={}) -> agg={} rows", option_text(only), scan.days,
                               report.rows.size()),
        .structured =
            Json{{"days", scan.days}, {"scanned", scan.rows.size()}, {"truncated", scan.full()}, {"rows", report.rows}},
    };
}

Builtin credential_usage_stats(const CredentialReview& review) {
    // Mirrors the keys that `UsageReport::add` writes, so the two must change together.
    const auto row = object_schema({
        {"credential", typed("string")},
        {"capability", typed("string")},
        {"total", typed("integer")},
        {"success", typed("integer")},
        {"error", typed("integer")},
        {"rejected", typed("integer")},
        {"fail_rate_pct", typed("number")},
        {"last_used_at", typed("integer")},
    });
    return {
        .name = "credential_usage_stats",
        .description =
            "聚合最近 N 天内每个凭据被哪些工具调用了多少次（按 success/error/rejected 分组）。"
            "回答用户『谁在用我的 X 凭据』、『最近这周哪个工具失败最多』之类问题。",
        .input_schema = object_schema({{"credential_name", property("string", "可选：仅看某个凭据")},
                                       {"days", days_property("时间窗口天数，默认 30")}}),
        .output_schema = object_schema({{"days", typed("integer")},
                                        {"scanned", typed("integer")},
                                        {"truncated", typed("boolean")},
                                        {"rows", array_of(row)}},
                                       {"days", "rows"}),
        .read_only = true,
        .group = gate::tool_groups::credential_care,
        .run = with_args(review, usage_stats),
    };
}

struct PolicyCheckArgs {
    std::string credential_name;
    std::optional<int64_t> days;
};
TAVIK_RECORD(PolicyCheckArgs, credential_name, days)

/// By capability.
using CallHistory = std::map<std::string, Outcomes>;

std::string format_last_used_list(const CallHistory& used) {
    Lines items;
    for (const auto& [capability, outcomes] : used)
        items.push_back(fmt::format("{}(最后 {})", capability, format_unix_time(outcomes.latest)));
    return items.empty() ? "（无调用历史）" : join(items, ", ");
}

void advise_without_allow_list(Lines& lines, const CallHistory& used) {
    lines.push_back("  白名单状态: 未配置（允许所有能力）");
    lines.push_back("  ⚠️ 建议：为生产凭据配置最小可用 capability 白名单（减少滥用面）");
    lines.push_back(fmt::format("  实际调用过的 capability ({} 个): {}", used.size(), format_last_used_list(used)));
    // With no history there is nothing to suggest: an empty list would be read by `check_policy`
    // as no list at all, which allows everything.
    if (used.empty()) return;
    lines.push_back(
        fmt::format("  💡 建议收缩白名单（仅含实际用过的 {} 项）: {}", used.size(), join(std::views::keys(used), ", ")));
}

// Sorts capabilities into three groups: allowed and used, allowed but never used, and used but not
// allowed. With `a, b` allowed and `b, c` used, `b` is kept, `a` is proposed for removal, and `c`
// is reported as an attempt outside the list.
void advise_on_allow_list(Lines& lines, const CallHistory& used, const std::set<std::string>& allowed) {
    Lines kept, never, unauthorised;
    for (const auto& capability : allowed) (used.contains(capability) ? kept : never).push_back(capability);
    // `set_difference` needs both ranges sorted the same way, which the keys of a map and a set of
    // strings are.
    std::ranges::set_difference(std::views::keys(used), allowed, std::back_inserter(unauthorised));

    lines.push_back(fmt::format("  白名单（{} 项）: {}", allowed.size(), join(allowed, ", ")));
    lines.push_back(fmt::format("  实际调用过（{} 项）: {}", used.size(), format_last_used_list(used)));
    if (!never.empty()) {
        lines.push_back("  ⓘ 白名单中从未被调用（可考虑移除）: " + join(never, ", "));
        lines.push_back(fmt::format("  💡 建议收缩白名单（仅保留实际用过的 {} 项）: {}", kept.size(),
                                    kept.empty() ? "（窗口内无任何调用，建议核实是否仍需此凭据）" : join(kept, ", ")));
    }
    if (!unauthorised.empty()) {
        lines.push_back(
            "  ⚠️ 历史上有越权尝试（已被拦截，属安全信号，请勿据此补进白名单）: " +
            join(unauthorised, ", "));
    } else if (never.empty()) {
        // Reached only when neither side has a capability that the other lacks.
        lines.push_back("  ✓ 白名单与实际调用完全一致");
    }
}

Result<ToolOutput> check_policy(const CredentialReview& review, ExecContext& call, const PolicyCheckArgs& args) {
    const auto& name = args.credential_name;
    const auto credential = TRY(review.rows.by_name(name));
    // A hidden credential gets the same answer as a missing one, so this reply doesn't reveal that
    // the name exists.
    if (!credential || !call.access.can_see(name)) return not_found("凭据 {} 不存在", name);
    const auto scan = TRY(scan_audit(review, args.days.value_or(90)));
    CallHistory used;
    for (const auto& row : scan.rows) {
        // The scan covers the rows of all credentials and is filtered only here, so the limit can
        // be reached even when this credential has few calls.
        if (is_one_of(name, row.credential_names)) used[row.capability_name].count(row);
    }

    auto lines = scan.heading(fmt::format("✓ policy_check_credential [{}] 比对 {} 天历史", name, scan.days),
                              "调用历史仅含窗口内最新部分，可能漏判——可缩小 days 窗口");
    const auto allowed = credential->allowed_capabilities.value_or(Lines());
    // An empty list means no restriction, but one that couldn't be read must not be reported that
    // way, so it takes the other branch.
    if (allowed.empty() && !credential->allowed_capabilities_unreadable) {
        advise_without_allow_list(lines, used);
    } else {
        advise_on_allow_list(lines, used, {allowed.begin(), allowed.end()});
    }
    return ToolOutput{.text = join(lines, "\n"),
                      .summary = fmt::format("policy_check_credential(name={}, days={})", name, scan.days)};
}

Builtin policy_check_credential(const CredentialReview& review) {
    return {
        .name = "policy_check_credential",
        .description =
            "对比某凭据的 allowed_capabilities 白名单 与 实际调用历史，告诉用户『白名单允许了但从未被调用的能力』（白名单太宽）"
            "和『实际被调用但不在白名单中的能力』（理论上 Vault 已经拦截，但说明 AI 试过越权）。",
        .input_schema = object_schema(
            {{"credential_name", property("string", "凭据 name")}, {"days", days_property("历史窗口天数（默认 90）")}},
            {"credential_name"}),
        .read_only = true,
        .group = gate::tool_groups::credential_care,
        .run = with_args(review, check_policy),
    };
}

}  // namespace

std::vector<Builtin> credential_health_tools(const CredentialReview& review) {
    return {credential_usage_stats(review), credential_health_check(review), policy_check_credential(review)};
}

}  // namespace tavik::tools
