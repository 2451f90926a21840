#pragma once

#include "base/record.h"
#include "net/app_proxy.h"
#include "store/settings.h"

namespace tavik::desktop {

struct ProxySettings {
    std::string mode;
    std::string manual_url;
    std::string bypass;
    std::optional<std::string> system_detected;
};
TAVIK_RECORD(ProxySettings, mode, manual_url, bypass, system_detected)

/// Keeps the user's choice of proxy, and puts it into effect.
class ProxySettingsService {
public:
    /// Installs what is stored. A broken setting means direct traffic, never a failed start.
    ProxySettingsService(store::Settings& settings, const platform::ProxyPreferences& desktop, net::AppProxy& proxy);

    Result<ProxySettings> get() const;
    /// Any mode but "system" and "manual" is off.
    Status set(std::string_view mode, std::string_view manual_url, std::string_view bypass);

private:
    Result<std::optional<net::Url>> proxy_in_effect(std::string_view mode, std::string_view manual_url) const;

    store::Settings& settings_;
    const platform::ProxyPreferences& desktop_;
    net::AppProxy& proxy_;
};

void register_proxy_commands(CommandTable& table, ProxySettingsService& service);

}  // namespace tavik::desktop
