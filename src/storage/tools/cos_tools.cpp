/*
 * Offers two read-only tools for finding out where a COS bucket's traffic comes from: a usage
 * curve from cloud monitoring, and a summary of one day's access logs. Each tool has an argument
 * record, a function that does the work and a Builtin that describes it to the caller. The
 * functions open the bucket through StorageTools, gather the figures, and return them as text and
 * as JSON, along with a summary of the call. The log tool works within limits on objects and
 * bytes, and reports when these left something out.
 */
#include <algorithm>

#include "base/text.h"
#include "storage/access_log.h"
#include "storage/tools/families.h"

namespace tavik::storage {
namespace {

using gate::ExecContext;
using gate::object_schema;
using gate::property;
using gate::ToolOutput;
using gate::typed;

constexpr uint32_t default_log_objects = 50;
constexpr uint32_t max_log_objects = 200;
// Applies twice to a log: to its stored size before the download and to its size once unpacked.
constexpr size_t max_log_bytes = 32 << 20;
// Counts unpacked bytes over all logs of a call. It is tested before each read, so the last log
// may carry the sum past it.
constexpr size_t max_analysed_bytes = 256 << 20;
constexpr size_t ranking_length = 20;

struct UsageArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::optional<std::string> metric;
    std::optional<uint32_t> hours;
};
TAVIK_RECORD(UsageArgs, credential_name, bucket, metric, hours)

std::string describe_series(const MetricSeries& series, std::string_view bucket, std::string_view metric) {
    auto text = fmt::format("bucket {} 的 {}，最近 {} 小时，每 {} 秒一个点（UTC+8）：", bucket, metric, series.hours,
                            series.period_secs);
    for (const auto& [time, value] : series.points) {
        // The metric's name decides the unit: one ending in "Traffic", such as the default, is
        // shown as bytes, so 1536 reads "1.50 KB". Other metrics are shown as plain numbers.
        text += fmt::format("\n  {}  {}", format_china_time(time, "%Y-%m-%d %H:%M"),
                            metric.ends_with("Traffic") ? format_bytes(value) : fmt::to_string(value));
    }
    if (series.points.empty()) text += "\n  （无数据）";
    // With too few points or a zero median there is no ratio, and the line is left out.
    if (const auto ratio = series.latest_to_median()) text += fmt::format("\n最新一个点是中位数的 {:.1f} 倍", *ratio);
    return text;
}

Result<ToolOutput> usage_stats(const StorageTools& tools, ExecContext& call, const UsageArgs& args) {
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // The endpoint is checked before the monitor is asked, so a credential for some other storage
    // service is refused without a request to it.
    TRY(require_cos_endpoint(bucket.cred));
    const auto metric = non_blank(args.metric).value_or(internet_traffic_metric);
    const auto series = TRY(tools.monitor.tencent_get_monitor_data(
        bucket.cred, bucket.name, metric, args.hours.value_or(max_monitor_hours), call.quoter(), call.stop));
    // The hours in the text and the summary are those the series reports, not the argument, which
    // may be absent.
    return ToolOutput{describe_series(series, bucket.name, metric),
                      {args.credential_name},
                      fmt::format("GetMonitorData {} {} ({}h)", bucket.name, metric, series.hours),
                      Json{{"bucket", bucket.name},
                           {"metric", metric},
                           {"period_secs", series.period_secs},
                           {"points", to_json(series.points)},
                           {"latest_to_median", to_json(series.latest_to_median())}}};
}

gate::Builtin cos_usage_stats(const StorageTools& tools) {
    const auto point = object_schema({{"time", property("integer", "Unix 秒")}, {"value", typed("number")}});
    return {
        .name = "cos_usage_stats",
        .description =
            "查询腾讯云 COS 某个 bucket 的用量曲线（默认是最近 30 天的外网下行流量），并给出最新值是中位数的几倍。只支持 endpoint 为腾讯云 COS 的 s3_compatible 凭据，密钥需有云监控读权限。只读，不弹窗。",
        .input_schema =
            bucket_schema({{"metric", property("string", "云监控指标名（默认 InternetTraffic，即外网下行流量）")},
                           {"hours", property("integer", "回看多少小时（默认 720，范围 1~720）")}}),
        .output_schema = object_schema({{"bucket", typed("string")},
                                        {"metric", typed("string")},
                                        {"period_secs", typed("integer")},
                                        {"points", gate::array_of(point)},
                                        {"latest_to_median", typed(gate::nullable("number"))}},
                                       {"bucket", "metric", "period_secs", "points"}),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, usage_stats)};
}

struct LogArgs {
    std::string credential_name;
    std::optional<std::string> bucket;
    std::string prefix;
    std::optional<std::string> date;
    std::optional<uint32_t> max_objects;
};
TAVIK_RECORD(LogArgs, credential_name, bucket, prefix, date, max_objects)

struct LogReport {
    std::string prefix;
    uint64_t objects_read = 0;
    uint64_t objects_skipped = 0;
    // Set for either of two reasons: the listing had more objects than were asked for, or the byte
    // limit stopped the reading. The totals are then lower bounds for the day.
    bool truncated = false;
    uint64_t requests = 0;
    uint64_t bytes_sent = 0;
    uint64_t unreadable_lines = 0;
    std::vector<Traffic> top_paths;
    std::vector<Traffic> top_addresses;
};
TAVIK_RECORD(LogReport, prefix, objects_read, objects_skipped, truncated, requests, bytes_sent, unreadable_lines,
             top_paths, top_addresses)

Result<std::string> day_prefix(const LogArgs& args, const Clock& clock) {
    // Without a date, the current day in China is used, which from 16:00 UTC on is already the
    // next UTC day.
    const auto date = non_blank(args.date).value_or(format_china_time(clock.unix_seconds(), "%Y-%m-%d"));
    // Adding a time lets the RFC 3339 parser check the date, so that free text cannot end up in
    // the prefix.
    if (!parse_rfc3339(date + "T00:00:00Z")) return invalid_input("date 必须形如 2025-06-15，收到: {}", date);
    // The prefix is joined as given, so its own slash must be there: "cos-access-log/" and
    // "2025-06-15" make "cos-access-log/2025/06/15/".
    return fmt::format("{}{}/", args.prefix, replace_all(date, "-", "/"));
}

/// Nothing for a log that is too large or damaged.
Result<std::optional<std::string>> read_log(const Bucket& bucket, const ListedObject& object) {
    // The listed size is enough to skip a large log without downloading it.
    if (object.size > max_log_bytes) return std::nullopt;
    const auto response = TRY(bucket.send({.key = object.key}));
    // A refused download is an error, unlike a log that is too large or damaged. It ends the whole
    // analysis, since the remaining figures would look complete.
    if (!response.ok()) return executor_failed("读取日志 '{}' 返回 {}", object.key, bucket.refusal(response));
    // A small object can unpack to a large log, so the limit is given again here.
    return unpack_log(response.body, max_log_bytes);
}

Result<LogReport> read_logs(const Bucket& bucket, const std::string& prefix, uint32_t max_objects) {
    // One page is read and no further one is fetched; its truncated flag tells whether objects
    // remain.
    const auto page = TRY(bucket.list_page({.prefix = prefix, .max_keys = max_objects}));
    LogReport report{.prefix = prefix, .truncated = page.truncated};
    AccessLogTotals totals;
    size_t analysed = 0;
    for (const auto& object : page.objects) {
        if (analysed >= max_analysed_bytes) {
            report.truncated = true;
            break;
        }
        const auto log = TRY(read_log(bucket, object));
        // This tests whether there is a log, not whether it has text, so an empty log counts as
        // read.
        ++(log ? report.objects_read : report.objects_skipped);
        if (!log) continue;
        totals.add(*log);
        // The unpacked size is added, not the listed one, because that is what had to be held and
        // parsed.
        analysed += log->size();
    }
    report.requests = totals.all.requests;
    report.bytes_sent = totals.all.bytes;
    report.unreadable_lines = totals.unreadable_lines;
    // The rankings are cut to 20 entries, while the totals above cover all the lines that could be
    // read. The entries may therefore add up to less than the totals.
    report.top_paths = heaviest(totals.by_path, ranking_length);
    report.top_addresses = heaviest(totals.by_address, ranking_length);
    return report;
}

std::string describe_ranking(std::string_view title, const std::vector<Traffic>& ranking) {
    // An empty ranking gives no text at all, not a title with nothing under it.
    auto text = ranking.empty() ? "" : fmt::format("\n{}", title);
    for (const auto& [name, requests, bytes] : ranking) {
        text += fmt::format("\n  {}  ({} 次, {})", name, requests, format_bytes(static_cast<double>(bytes)));
    }
    return text;
}

Result<ToolOutput> analyze_logs(const StorageTools& tools, ExecContext& call, const LogArgs& args) {
    // The date is checked before the credential is opened, so a mistyped one fails early.
    const auto prefix = TRY(day_prefix(args, tools.transport.clock));
    const auto bucket = TRY(tools.open(call, args.credential_name, args.bucket));
    // Zero is raised to 1 and 500 lowered to 200, without an error.
    const auto limit = std::clamp(args.max_objects.value_or(default_log_objects), 1u, max_log_objects);
    const auto report = TRY(read_logs(bucket, prefix, limit));

    auto text = fmt::format("bucket {} 的 {} 下读了 {} 个日志对象：{} 次请求，下行 {}，{} 行无法解析", bucket.name,
                            prefix, report.objects_read, report.requests,
                            format_bytes(static_cast<double>(report.bytes_sent)), report.unreadable_lines);
    text += describe_ranking("按路径：", report.top_paths) + describe_ranking("按来源 IP：", report.top_addresses);
    // Skipped logs and unread ones get separate notes: the first were seen but could not be
    // counted, the second were not looked at.
    if (report.objects_skipped > 0)
        text += fmt::format("\n--- {} 个日志对象过大或已损坏，未计入 ---", report.objects_skipped);
    if (report.truncated) text += "\n--- 还有日志没读，以上不是当天的总数 ---";
    return ToolOutput{text,
                      {args.credential_name},
                      fmt::format("GET {}* (SigV4) ×{}", readable_address(bucket, prefix), report.objects_read),
                      to_json(report)};
}

// Mirrors LogReport field by field. The descriptions warn the caller where a figure may fall short
// of the day's total.
Json log_report_schema() {
    const auto ranking = gate::array_of(
        object_schema({{"name", typed("string")}, {"requests", typed("integer")}, {"bytes", typed("integer")}}));
    return object_schema({{"prefix", typed("string")},
                          {"objects_read", typed("integer")},
                          {"objects_skipped", property("integer", "过大或已损坏的日志对象数")},
                          {"truncated", property("boolean", "true = 还有日志没读，各项数字都不是当天的总数")},
                          {"requests", typed("integer")},
                          {"bytes_sent", typed("integer")},
                          {"unreadable_lines", typed("integer")},
                          {"top_paths", ranking},
                          {"top_addresses", ranking}},
                         {"objects_read", "truncated", "requests", "bytes_sent", "top_paths", "top_addresses"});
}

gate::Builtin cos_access_log_analyze(const StorageTools& tools) {
    return {
        .name = "cos_access_log_analyze",
        .description =
            "分析腾讯云 COS 某一天的访问日志，按路径和来源 IP 汇总请求数与下行字节数，用来查流量从哪来。bucket 填存放日志的那个桶，日志须位于 <prefix>YYYY/MM/DD/ 下。只读，不弹窗。",
        .input_schema =
            bucket_schema({{"prefix", property("string", "日志路径前缀，如 cos-access-log/")},
                           {"date", property("string", "日期，如 2025-06-15（默认今天，UTC+8）")},
                           {"max_objects", property("integer", "最多读多少个日志对象（默认 50，上限 200）")}},
                          {"prefix"}),
        .output_schema = log_report_schema(),
        .read_only = true,
        .group = gate::tool_groups::object_storage,
        .run = gate::with_args(tools, analyze_logs)};
}

}  // namespace

std::vector<gate::Builtin> cos_tools(const StorageTools& tools) {
    return {cos_usage_stats(tools), cos_access_log_analyze(tools)};
}

}  // namespace tavik::storage
