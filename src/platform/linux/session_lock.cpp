#include "platform/linux/session_lock.h"

#include "base/log.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::session_lock"};

constexpr BusAddress login_manager{"org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager"};
constexpr std::array screen_savers{"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.cinnamon.ScreenSaver",
                                   "org.mate.ScreenSaver", "org.xfce.ScreenSaver"};

// The reports of one lock come within moments. A lock that nothing reports as ended (logind asked to lock a session
// that has no locker) must not keep the next one from counting.
constexpr auto one_lock = std::chrono::seconds(10);

std::optional<std::string> own_session_path(const Bus& bus) {
    const char* id = g_getenv("XDG_SESSION_ID");
    const auto reply = bus.call(login_manager, {"GetSession", g_variant_new("(s)", id ? id : "auto"), "(o)", 2s});
    if (!reply) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    return path;
}

}  // namespace

void SessionLockWatch::start() {
    if (auto bus = Bus::session()) {
        session_bus_ = std::move(*bus);
        watch_screen_savers(*session_bus_);
    }
    auto bus = Bus::system();
    if (!bus) return logger.warn("会话锁监听: 连接系统总线失败: {}", bus.error().text);
    system_bus_ = std::move(*bus);
    watch_logind(*system_bus_);
    logger.info("系统会话锁监听已启动");
}

void SessionLockWatch::watch_logind(const Bus& bus) {
    // When logind can't tell which session is ours, any will do: locking too often is the safe mistake.
    const auto session = own_session_path(bus);
    const char* path = session ? session->c_str() : nullptr;
    const BusAddress ours{login_manager.name, path, "org.freedesktop.login1.Session"};
    bus.subscribe(ours, "Lock", "()", [this](GVariant*) { report(true); });
    bus.subscribe(ours, "Unlock", "()", [this](GVariant*) { report(false); });
    bus.subscribe({login_manager.name, path, "org.freedesktop.DBus.Properties"}, "PropertiesChanged", "(sa{sv}as)",
                  [this](GVariant* arguments) {
                      const Variant changed(g_variant_get_child_value(arguments, 1));
                      gboolean locked = false;
                      if (g_variant_lookup(changed.get(), "LockedHint", "b", &locked)) report(locked);
                  });
}

void SessionLockWatch::watch_screen_savers(const Bus& bus) {
    for (const char* interface : screen_savers) {
        bus.subscribe({.interface = interface}, "ActiveChanged", "(b)", [this](GVariant* arguments) {
            gboolean active = false;
            g_variant_get(arguments, "(b)", &active);
            report(active);
        });
    }
}

void SessionLockWatch::report(bool locked) {
    const auto now = std::chrono::steady_clock::now();
    const bool again = locked_ && now - locked_at_ < one_lock;
    locked_ = locked;
    if (!locked || again) return;
    locked_at_ = now;
    on_lock_();
}

}  // namespace tavik::platform
