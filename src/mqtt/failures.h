#pragma once

#include "base/clock.h"
#include "mqtt/profile.h"

// How a broker connection's failures read: each class has its own likely cause.
namespace tavik::mqtt {

/// The time a connect has for resolving, connecting, TLS and the CONNACK together.
inline constexpr std::chrono::seconds connect_deadline{10};

struct ConnectionFailure {
    enum class Kind {
        /// The network or a flush of what was sent took too long.
        TimedOut,
        Tls,
        /// `detail` is the system's words for the error.
        Io,
        /// A CONNACK with `return_code` other than success.
        Refused,
        /// The broker's first packet wasn't a CONNACK: likely not an MQTT port.
        NotConnack,
        /// Protocol state and everything else; `detail` is the whole reason.
        Other,
    };

    Kind kind = Kind::Other;
    std::string detail;
    uint8_t return_code = 0;
};

/// MQTT 3.1.1's names of the CONNACK return codes.
std::string_view connack_code_name(uint8_t code);

/// `stage` says what was under way: "建连", "订阅" or "发布".
AppError mqtt_error_text(const MqttProfile& profile, std::string_view stage, const ConnectionFailure& failure);

/// A CONNACK that refused the connection, while connecting.
AppError connect_refused(const MqttProfile& profile, uint8_t return_code);
AppError connect_timed_out(const MqttProfile& profile, Duration deadline = connect_deadline);

}  // namespace tavik::mqtt
