/*
 * Fetches a COS bucket's metrics from Tencent Cloud's monitoring API and helps to present them.
 * load_tencent_cred admits only credentials with a COS endpoint. tencent_get_monitor_data then
 * builds a JSON query, signs it with TC3-HMAC-SHA256, posts it and turns the answer into a
 * MetricSeries, which can compare its latest value with its median. The signed body, time and
 * content type must be the ones that are sent.
 */
#include "storage/cos_monitor.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "crypto/digest.h"
#include "storage/bucket.h"

namespace tavik::storage {
namespace {

constexpr size_t fewest_points = 4;
constexpr const char* content_type = "application/json";
/// The figures of all COS buckets are kept there, wherever the buckets are.
constexpr const char* monitor_region = "ap-guangzhou";

std::string_view without_port(std::string_view host) {
    return host.substr(0, host.find(':'));
}

uint32_t period_for(uint32_t hours) {
    // Longer spans get coarser points: 6 hours make 72 points of 300 seconds, 48 hours make 48 of
    // an hour, and from 49 hours on a point is a day.
    if (hours < 7) return 300;
    return hours < 49 ? 3600 : seconds_per_day;
}

Result<std::string> app_id_of(std::string_view bucket) {
    // Split at the last hyphen: my-logs-1250000000 gives 1250000000. The number is parsed only as
    // a check and returned as text.
    const auto parts = rsplit_once(bucket, "-");
    if (parts && parse_number<uint64_t>(parts->second)) return std::string(parts->second);
    return invalid_input("COS bucket 名应以 -APPID 结尾（如 example-1250000000），收到: {}", bucket);
}

Json dimension(std::string_view name, std::string_view value) {
    return {{"Name", name}, {"Value", value}};
}

std::string tc3_authorization(const S3Cred& cred, std::string_view base_url, std::string_view body, int64_t now) {
    // The host is the third piece, after the scheme and the empty piece between the two slashes,
    // so base_url must begin with a scheme.
    const auto host = without_port(split(base_url, "/").at(2));
    const auto canonical = fmt::format("POST\n/\n\ncontent-type:{}\nhost:{}\n\ncontent-type;host\n{}", content_type,
                                       host, crypto::sha256_hex(body));
    // The day is in UTC, unlike the China times in the query, and comes from the same clock
    // reading as the timestamp header.
    const auto scope = format_utc(now, "%Y-%m-%d").value_or("") + "/monitor/tc3_request";
    const auto text = fmt::format("TC3-HMAC-SHA256\n{}\n{}\n{}", now, scope, crypto::sha256_hex(canonical));
    const Secret seed(fmt::format("TC3{}", trim(cred.secret_access_key.expose())));
    return fmt::format("TC3-HMAC-SHA256 Credential={}/{}, SignedHeaders=content-type;host, Signature={}",
                       trim(cred.access_key_id), scope, scoped_signature(seed, scope, text));
}

Result<std::vector<MetricPoint>> read_points(const net::HttpResponse& response, const Quoter& quoter) {
    const Json parsed = parse_json(response.body).value_or(Json());
    const Json& answer = member(parsed, "Response");
    // Looked at before the status, because this API can report an error with status 200.
    if (const Json& error = member(answer, "Error"); error.is_object()) {
        return executor_failed("腾讯云监控返回 {}: {}", string_at(error, "Code").value_or("?"),
                               string_at(error, "Message").value_or(""));
    }
    if (!response.ok() || !answer.is_object())
        return executor_failed("腾讯云监控返回 {}", net::status_and_quote(response, quoter, quoted_body_chars));

    std::vector<MetricPoint> points;
    for (const Json& series : elements(member(answer, "DataPoints"))) {
        const auto& times = elements(member(series, "Timestamps"));
        const auto& values = elements(member(series, "Values"));
        // Times and values pair up by index. A surplus on either side is dropped, and so is a pair
        // with an unreadable half.
        for (size_t i = 0; i < std::min(times.size(), values.size()); ++i) {
            const auto time = as_int(times[i]);
            const auto value = as_double(values[i]);
            if (time && value) points.push_back({*time, *value});
        }
    }
    return points;
}

}  // namespace

std::string format_china_time(int64_t unix_seconds, const char* pattern) {
    // The time is shifted and then formatted as if it were UTC: 0 with %H:%M gives 08:00. A
    // pattern that shows the zone must spell out +08:00 itself.
    return format_utc(saturating_add(unix_seconds, china_offset_seconds), pattern).value_or("?");
}

std::string format_bytes(double bytes) {
    if (bytes < 1024) return fmt::format("{:.0f} B", bytes);
    for (const auto* unit : {"KB", "MB", "GB"}) {
        bytes /= 1024;
        if (bytes < 1024) return fmt::format("{:.2f} {}", bytes, unit);
    }
    // The loop has divided three times by now, so 1024 GB arrives as 1024 and becomes 1.00 TB.
    // Larger values stay in TB.
    return fmt::format("{:.2f} TB", bytes / 1024);
}

Status require_cos_endpoint(const S3Cred& cred) {
    const auto address = TRY(s3_service_address(cred));
    const auto host = without_port(address.host);
    // The leading dot demands a whole domain label, so a host that merely ends in the same letters
    // is refused.
    if (host.ends_with(".myqcloud.com") || host.ends_with(".tencentcos.cn")) return {};
    return invalid_input("该凭据的 endpoint 不是腾讯云 COS: {}", address.host);
}

Result<S3Cred> load_tencent_cred(const Secret& value) {
    auto cred = TRY(parse_s3_cred(value));
    TRY(require_access_keys(cred));
    TRY(require_cos_endpoint(cred));
    return cred;
}

std::optional<double> MetricSeries::latest_to_median() const {
    if (points.size() < fewest_points) return std::nullopt;
    // A copy is sorted, because the last line needs the points in the order received.
    auto sorted = points;
    std::ranges::sort(sorted, {}, &MetricPoint::value);
    // With an odd count both indexes are the same. Values 2, 8, 4, 12 sort to 2, 4, 8, 12, so the
    // median is (4 + 8) / 2 = 6 and the result 12 / 6 = 2.
    const double median = (sorted[(sorted.size() - 1) / 2].value + sorted[sorted.size() / 2].value) / 2;
    if (median <= 0) return std::nullopt;
    return points.back().value / median;
}

Result<MetricSeries> CosMonitor::tencent_get_monitor_data(const S3Cred& cred, std::string_view bucket,
                                                          std::string_view metric, uint32_t hours, const Quoter& quoter,
                                                          std::stop_token stop) const {
    // 0 becomes 1. The period and the returned series use the clamped value, so callers see the
    // span that was really asked for.
    hours = std::clamp(hours, 1u, max_monitor_hours);
    const auto app_id = TRY(app_id_of(bucket));
    const int64_t now = clock.unix_seconds();
    const auto time = [](int64_t seconds) { return format_china_time(seconds, "%Y-%m-%dT%H:%M:%S+08:00"); };
    const Json instance = {{"Dimensions", Json::array({dimension("appid", app_id), dimension("bucket", bucket)})}};
    // Serialised once, so the bytes that are hashed for the signature are the bytes that are sent.
    const auto body = dump_json({{"Namespace", "QCE/COS"},
                                 {"MetricName", metric},
                                 {"Instances", Json::array({instance})},
                                 {"Period", period_for(hours)},
                                 {"StartTime", time(now - int64_t{hours} * 3600)},
                                 {"EndTime", time(now)}});
    const net::Headers headers{
        {"Content-Type", content_type},  {"X-TC-Action", "GetMonitorData"},
        {"X-TC-Region", monitor_region}, {"X-TC-Timestamp", std::to_string(now)},
        {"X-TC-Version", "2018-07-24"},  {"Authorization", tc3_authorization(cred, address, body, now)}};
    const auto response =
        TRY(http.send({.method = "POST", .url = address + "/", .headers = headers, .body = body, .stop = stop}));
    auto points = TRY(read_points(response, quoter));
    return MetricSeries{hours, period_for(hours), std::move(points)};
}

}  // namespace tavik::storage
