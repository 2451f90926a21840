/*
 * Turns the desktop's proxy settings into one proxy URL, or nothing if no usable manual proxy is
 * set. configured_proxy checks that the schema is installed before opening it, then reads the
 * child entries in turn and stops at the first with both a host and a port.
 */
#include "platform/linux/gsettings_proxy.h"

#include "base/encoding.h"
#include "base/text.h"
#include "platform/linux/glib_handles.h"

namespace tavik::platform {
namespace {

constexpr auto schema_id = "org.gnome.system.proxy";

/// GLib aborts the program on a schema that is missing.
bool is_schema_installed() {
    auto* source = g_settings_schema_source_get_default();
    return source &&
           Owned<GSettingsSchema, g_settings_schema_unref>(g_settings_schema_source_lookup(source, schema_id, TRUE));
}

std::string text_of(GSettings* settings, const char* key) {
    return Text(g_settings_get_string(settings, key)).get();
}

std::string login_of(GSettings* http) {
    if (!g_settings_get_boolean(http, "use-authentication")) return "";
    // Encoded, so that a colon or @ in a name or password can't be read as a separator.
    return fmt::format("{}:{}@", percent_encode(text_of(http, "authentication-user")),
                       percent_encode(text_of(http, "authentication-password")));
}

}  // namespace

std::optional<std::string> GSettingsProxy::configured_proxy() const {
    if (!is_schema_installed()) return std::nullopt;
    const Object<GSettings> root(g_settings_new(schema_id));
    if (text_of(root.get(), "mode") != "manual") return std::nullopt;

    for (const std::string_view kind : {"https", "http", "socks"}) {
        const Object<GSettings> entry(g_settings_get_child(root.get(), kind.data()));
        const auto host = non_blank(text_of(entry.get(), "host"));
        const int port = g_settings_get_int(entry.get(), "port");
        if (!host || port == 0) continue;
        return fmt::format(
            "{}://{}{}:{}", kind == "socks" ? "socks5h" : "http", kind == "http" ? login_of(entry.get()) : "",
            g_hostname_is_ip_address(host->c_str()) && contains(*host, ':') ? "[" + *host + "]" : *host, port);
    }
    return std::nullopt;
}

}  // namespace tavik::platform
