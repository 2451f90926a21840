#include "mqtt/tools/tools.h"

#include "mqtt/tools/broker_tools.h"
#include "mqtt/tools/cache_tools.h"

namespace tavik::mqtt {

std::vector<gate::Builtin> mqtt_tools(const MqttTools& tools) {
    return {mqtt_subscribe_once(tools), mqtt_publish(tools), mqtt_latest_list(tools), mqtt_device_status(tools),
            mqtt_history(tools)};
}

}  // namespace tavik::mqtt
