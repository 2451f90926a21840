#pragma once

#include "mqtt/tools/tools.h"

namespace tavik::mqtt {

gate::Builtin mqtt_publish(const MqttTools& tools);
gate::Builtin mqtt_subscribe_once(const MqttTools& tools);

}  // namespace tavik::mqtt
