#pragma once

#include "platform/proxy_preferences.h"

namespace tavik::platform {

/// The manual proxy in org.gnome.system.proxy: that for https, else that for http, else the SOCKS host.
class GSettingsProxy final : public ProxyPreferences {
public:
    std::optional<std::string> configured_proxy() const override;
};

}  // namespace tavik::platform
