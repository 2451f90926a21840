/*
 * Shows a notification through the session bus. Each one first asks the server whether it reads
 * markup, which decides how the body is written, and then sends `Notify`.
 */
#include "platform/linux/bus_notifications.h"

#include "base/product.h"
#include "base/text.h"
#include "platform/linux/bus.h"

namespace tavik::platform {
namespace {

constexpr BusAddress server{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications"};

Result<bool> reads_markup(const Bus& bus) {
    const auto reply = TRY(bus.call(server, {.method = "GetCapabilities", .reply_type = "(as)"}));
    const char** names = nullptr;
    // The array is ours to free, but its strings belong to `reply`, which must outlive their use.
    g_variant_get(reply.get(), "(^a&s)", &names);
    const Owned<const char*, g_free> owned(names);
    return g_strv_contains(names, "body-markup");
}

}  // namespace

Status BusNotifications::show(const std::string& title, const std::string& body) {
    const auto bus = TRY(Bus::session());
    // A body may quote an AI client, which must not get to put links or pictures on the screen.
    auto text = to_utf8_lossy(body);
    // `a<b` is sent as `a&lt;b` only to a server that reads markup; another would show the entity
    // itself.
    if (TRY(reads_markup(bus))) text = Text(g_markup_escape_text(text.c_str(), -1)).get();

    const char* id = product_identifier.data();
    // Id 0 replaces no earlier notification, and -1 leaves the display time to the server.
    auto* arguments = g_variant_new_parsed("(%s, @u 0, %s, %s, %s, @as [], {'desktop-entry': <%s>}, -1)",
                                           product_name.data(), id, to_utf8_lossy(title).c_str(), text.c_str(), id);
    TRY(bus.call(server, {"Notify", arguments, "(u)"}));
    return {};
}

}  // namespace tavik::platform
