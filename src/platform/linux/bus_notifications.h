/*
 * Declares the notifier that sends its messages to the desktop's D-Bus notification service.
 */
#pragma once

#include "platform/notifications.h"

namespace tavik::platform {

class BusNotifications final : public Notifications {
public:
    Status show(const std::string& title, const std::string& body) override;
};

}  // namespace tavik::platform
