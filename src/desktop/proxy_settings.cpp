/*
 * Turns a mode and a manual address into an optional proxy, where none means direct traffic, and
 * installs it together with the bypass list. The constructor does this with the stored values and
 * set() with new ones, which it then stores. Both resolve through proxy_in_effect(), but only
 * set() passes its error on.
 */
#include "desktop/proxy_settings.h"

#include "base/log.h"
#include "base/text.h"
#include "commands/command_table.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::services::proxy"};

constexpr std::string_view mode_key = "proxy_mode";
constexpr std::string_view manual_url_key = "proxy_manual_url";
constexpr std::string_view bypass_key = "proxy_bypass";

// Unknown and empty modes become "off". The results are literals, so the view stays valid after
// the argument is gone.
std::string_view canonical_mode(std::string_view mode) {
    if (mode == "system") return "system";
    return mode == "manual" ? "manual" : "off";
}

/// Never the login.
std::string shown(const std::optional<net::Url>& proxy) {
    return proxy ? proxy->origin() : "直连";
}

}  // namespace

ProxySettingsService::ProxySettingsService(store::Settings& settings, const platform::ProxyPreferences& desktop,
                                           net::AppProxy& proxy)
    : settings_(settings), desktop_(desktop), proxy_(proxy) {
    const auto mode = canonical_mode(settings_.get_or(mode_key, ""));
    const auto chosen = proxy_in_effect(mode, settings_.get_or(manual_url_key, ""));
    if (!chosen) logger.warn("代理配置初始化失败，降级为直连: {}", chosen.error());
    const auto installed = chosen.value_or(std::nullopt);
    proxy_.install(installed, settings_.get_or(bypass_key, ""));
    logger.info("代理已初始化: mode={} 生效代理={}", mode, shown(installed));
}

Result<ProxySettings> ProxySettingsService::get() const {
    ProxySettings stored;
    // Here a failed read goes back to the caller, while a missing value gets its default.
    stored.mode = TRY(settings_.get(mode_key)).value_or("off");
    stored.manual_url = TRY(settings_.get(manual_url_key)).value_or("");
    stored.bypass = TRY(settings_.get(bypass_key)).value_or("");
    // Looked up in every mode, so the interface can show the system's proxy before the user
    // chooses it.
    if (const auto detected = net::detect_system_proxy(desktop_)) stored.system_detected = shown(detected);
    return stored;
}

Status ProxySettingsService::set(std::string_view mode, std::string_view manual_url, std::string_view bypass) {
    mode = canonical_mode(mode);
    // Resolved first: a bad address returns here, with the installed proxy and the stored values
    // untouched.
    const auto chosen = TRY(proxy_in_effect(mode, manual_url));
    proxy_.install(chosen, bypass);
    logger.info("代理已更新: mode={} 生效代理={}", mode, shown(chosen));

    TRY(settings_.set(mode_key, mode));
    // Stored in every mode, so the address passed in with "off" or "system" is there when the user
    // returns to "manual".
    TRY(settings_.set(manual_url_key, trim(manual_url)));
    return settings_.set(bypass_key, trim(bypass));
}

Result<std::optional<net::Url>> ProxySettingsService::proxy_in_effect(std::string_view mode,
                                                                      std::string_view manual_url) const {
    // The system's proxy is read at the time of the call; this class does not watch for later
    // changes.
    if (mode == "system") return net::detect_system_proxy(desktop_);
    if (mode != "manual") return std::nullopt;
    // Blank is an error and not direct traffic, so that a user who asked for a proxy learns that
    // there is none.
    if (is_blank(manual_url)) return invalid_input("代理模式为「手动」但未填写代理地址");
    return TRY(net::parse_proxy_url(trim(manual_url)));
}

// The handlers keep a reference to the service, which must outlive the table.
void register_proxy_commands(CommandTable& table, ProxySettingsService& service) {
    table.sync("get_proxy_settings", {}, [&] { return service.get(); });
    table.sync("set_proxy_settings", {"mode", "manualUrl", "bypass"},
               [&](std::string mode, std::string manual_url, std::string bypass) {
                   return service.set(mode, manual_url, bypass);
               });
}

}  // namespace tavik::desktop
