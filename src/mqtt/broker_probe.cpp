/*
 * Tests a broker credential by opening a real connection with its profile and closing it again. A
 * credential that can't be parsed is an error, while a missing host or a failed connection is a
 * normal outcome whose summary tells the reason.
 */
#include "mqtt/broker_probe.h"

#include "base/text.h"
#include "mqtt/connection.h"

namespace tavik::mqtt {
namespace {

constexpr uint16_t probe_keep_alive_secs = 30;

}  // namespace

Result<maintenance::TestOutcome> probe_mqtt_broker(const net::Dialer& dialer, const maintenance::ProbeContext& context,
                                                   const Secret& value) {
    const auto profile =
        TRY_OR(parse_mqtt_profile(value), invalid_input("不是合法的 mqtt_broker 凭据 JSON: {}", error.text));
    if (is_blank(profile.host)) return maintenance::TestOutcome{.summary = "缺少 host"};

    const auto started = context.clock.uptime();
    // Measured when called, so a failed attempt reports how long it took, and a successful one
    // includes the disconnect.
    const auto latency = [&] { return static_cast<uint64_t>((context.clock.uptime() - started).count()); };
    auto connection = BrokerConnection::open(dialer, profile, probe_keep_alive_secs, context.stop);
    if (!connection) return maintenance::TestOutcome{.summary = connection.error().message(), .latency_ms = latency()};
    connection->disconnect();
    return maintenance::TestOutcome{
        .ok = true,
        .summary = fmt::format("MQTT 连接有效 · {}{}", broker_endpoint(profile), profile.tls ? " (TLS)" : ""),
        .latency_ms = latency()};
}

}  // namespace tavik::mqtt
