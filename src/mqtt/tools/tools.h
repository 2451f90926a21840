#pragma once

#include "gate/tool.h"
#include "mqtt/cache.h"
#include "net/stream.h"

namespace tavik::mqtt {

/// What the MQTT tools reach: the two that talk to a broker open a connection of their own for each call, and the
/// three others read the cache alone.
struct MqttTools {
    const vault::AccessChain& access;
    const vault::CredentialRows& rows;
    const Cache& cache;
    const net::Dialer& dialer;
    const Clock& clock;
};

std::vector<gate::Builtin> mqtt_tools(const MqttTools& tools);

}  // namespace tavik::mqtt
