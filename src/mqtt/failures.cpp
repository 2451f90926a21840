/*
 * Turns a connection's failure into the text people read: reason() picks the cause, and the
 * builders below set it, a CONNACK name or the deadline beside the broker's endpoint in an
 * AppError of kind Http.
 */
#include "mqtt/failures.h"

namespace tavik::mqtt {
namespace {

std::string reason(const ConnectionFailure& failure) {
    using enum ConnectionFailure::Kind;
    switch (failure.kind) {
        case TimedOut:
            return "网络超时";
        case Tls:
            return "TLS 握手失败（证书不受信任，或该端口其实不是 TLS 端口）";
        case Io:
            return fmt::format("网络错误: {}", failure.detail);
        case Refused:
            return fmt::format("broker 拒绝连接（{}）：账号密码或 client_id 有误",
                               connack_code_name(failure.return_code));
        case NotConnack:
            return "broker 返回了非 CONNACK 报文（该端口可能不是 MQTT 服务）";
        case Other:
            // Falls through to the return below, which hands out `detail` unchanged.
            break;
    }
    return failure.detail;
}

}  // namespace

std::string_view connack_code_name(uint8_t code) {
    constexpr std::string_view names[] = {
        "Success",      "RefusedProtocolVersion", "BadClientId", "ServiceUnavailable", "BadUserNamePassword",
        "NotAuthorized"};
    // The code is the index: 2 gives "BadClientId", while 6 and above lie past the table and give
    // "Unknown" instead of a read outside it.
    return code < std::size(names) ? names[code] : "Unknown";
}

AppError mqtt_error_text(const MqttProfile& profile, std::string_view stage, const ConnectionFailure& failure) {
    return {ErrorKind::Http, fmt::format("MQTT {} 失败（{}）: {}", stage, broker_endpoint(profile), reason(failure))};
}

AppError connect_refused(const MqttProfile& profile, uint8_t return_code) {
    return {ErrorKind::Http,
            fmt::format("MQTT 建连被拒（{}）: {}", broker_endpoint(profile), connack_code_name(return_code))};
}

AppError connect_timed_out(const MqttProfile& profile, Duration deadline) {
    // The cast drops any part of a second, so a deadline of 1500 ms reads as 1s.
    return {ErrorKind::Http, fmt::format("MQTT 建连超时（{}，{}s）", broker_endpoint(profile),
                                         std::chrono::duration_cast<std::chrono::seconds>(deadline).count())};
}

}  // namespace tavik::mqtt
