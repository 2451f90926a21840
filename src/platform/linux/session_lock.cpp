#include "platform/linux/session_lock.h"

#include "base/log.h"
#include "platform/linux/bus.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::session_lock"};

constexpr BusAddress login_manager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager"};
constexpr std::array screen_savers{"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.cinnamon.ScreenSaver",
                                   "org.mate.ScreenSaver", "org.xfce.ScreenSaver"};

std::optional<std::string> own_session_path(const Bus& bus) {
    const char* id = g_getenv("XDG_SESSION_ID");
    const auto reply = bus.call(login_manager, {"GetSession", g_variant_new("(s)", id ? id : "auto"), "(o)", 2s});
    if (!reply) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    return path;
}

void watch_logind(const Bus& bus, const std::function<void()>& on_lock) {
    // When logind can't tell which session is ours, any will do: locking too often is the safe mistake.
    const auto session = own_session_path(bus);
    const char* path = session ? session->c_str() : nullptr;
    bus.subscribe({login_manager.name, path, "org.freedesktop.login1.Session"}, "Lock", "()",
                  [on_lock](GVariant*) { on_lock(); });
    bus.subscribe({login_manager.name, path, "org.freedesktop.DBus.Properties"}, "PropertiesChanged", "(sa{sv}as)",
                  [on_lock](GVariant* arguments) {
                      const Variant changed(g_variant_get_child_value(arguments, 1));
                      gboolean locked = false;
                      if (g_variant_lookup(changed.get(), "LockedHint", "b", &locked) && locked) on_lock();
                  });
}

void watch_screen_savers(const Bus& bus, const std::function<void()>& on_lock) {
    for (const char* interface : screen_savers) {
        bus.subscribe({.interface = interface}, "ActiveChanged", "(b)", [on_lock](GVariant* arguments) {
            gboolean active = false;
            g_variant_get(arguments, "(b)", &active);
            if (active) on_lock();
        });
    }
}

}  // namespace

void watch_session_lock(const std::function<void()>& on_lock) {
    // GLib closes a connection that nobody holds, and its subscriptions with it.
    static const auto system_bus = Bus::system();
    static const auto session_bus = Bus::session();
    if (session_bus) watch_screen_savers(*session_bus, on_lock);
    if (!system_bus) return logger.warn("会话锁监听: 连接系统总线失败: {}", system_bus.error().text);
    watch_logind(*system_bus, on_lock);
    logger.info("系统会话锁监听已启动");
}

}  // namespace tavik::platform
