#pragma once

#include "net/http_client.h"
#include "storage/s3_cred.h"

namespace tavik::storage {

/// Tencent Cloud counts its days in China Standard Time.
inline constexpr int64_t china_offset_seconds = 8 * 3600;
inline constexpr uint32_t max_monitor_hours = 720;
inline constexpr const char* internet_traffic_metric = "InternetTraffic";

std::string format_china_time(int64_t unix_seconds, const char* pattern);
/// "512 B", "1.50 KB", and so on up to TB.
std::string format_bytes(double bytes);

Status require_cos_endpoint(const S3Cred& cred);
Result<S3Cred> load_tencent_cred(const Secret& value);

struct MetricPoint {
    int64_t time = 0;
    double value = 0;
};
TAVIK_RECORD(MetricPoint, time, value)

struct MetricSeries {
    uint32_t hours = 0;
    uint32_t period_secs = 0;
    std::vector<MetricPoint> points;

    /// The last value over the median of all; nothing when there are too few, or the median is zero.
    std::optional<double> latest_to_median() const;
};

/// Tencent Cloud Monitor, which keeps the usage figures of COS buckets.
struct CosMonitor {
    const net::HttpClient& http;
    const Clock& clock;
    /// Only tests hand in another: whoever could set it would receive signed requests.
    const std::string address = "https://monitor.tencentcloudapi.com";

    /// The quoter masks a refusal with the credential's secrets.
    Result<MetricSeries> tencent_get_monitor_data(const S3Cred& cred, std::string_view bucket, std::string_view metric,
                                                  uint32_t hours, const Quoter& quoter, std::stop_token stop) const;
};

}  // namespace tavik::storage
