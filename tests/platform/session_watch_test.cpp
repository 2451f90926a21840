#include "platform/linux/session_lock.h"
#include "platform/linux/volume_watch.h"
#include "support/bus_mock.h"
#include "support/eventually.h"
#include "support/patience.h"

namespace tavik::test {
namespace {

/// Runs what the buses delivered to the main loop, which is this thread's, for a while, or until `done`.
bool pump(Duration time, const std::function<bool()>& done = {}) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (done && done()) return true;
        if (!g_main_context_iteration(nullptr, false)) std::this_thread::sleep_for(5ms);
    }
    return done && done();
}

/// Runs the main loop until `count` reaches `at_least`, within the patience of this build, then a moment more, in
/// which a report that should have been one with those would show.
void pump_until(const int& count, int at_least) {
    EXPECT_TRUE(pump(patient(30s), [&] { return count >= at_least; })) << "still " << count << " after 30 s";
    pump(200ms);
}

struct Buses {
    Buses() {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    }

    const TempHome home;
    const PrivateBus system{home, "system-bus"};
    const PrivateBus session{home, "session-bus"};
};

TEST(SessionLockWatch, HearsOneLockHoweverManyReportIt) {
    const Buses buses;
    setenv("XDG_SESSION_ID", "c1", 1);
    const BusMock logind(buses.system, "logind", "org.freedesktop.login1");
    logind.call("/org/freedesktop/login1", "AddSession", {"c1", "seat0", "1000", "me", "true"});
    const BusMock screen_saver(buses.session, "gnome_screensaver", "org.gnome.ScreenSaver");
    const auto in_session = [&](const std::string& method, std::vector<std::string> args = {}) {
        buses.system.call("org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                          "org.freedesktop.login1.Session." + method, std::move(args));
    };
    const auto screen_saver_active = [&](bool active) {
        buses.session.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.SetActive",
                           {active ? "true" : "false"});
    };

    int locks = 0;
    platform::SessionLockWatch watch([&] { ++locks; });
    watch.start();
    // Asked to lock, the locker shows, and logind hears of it.
    in_session("Lock");
    screen_saver_active(true);
    in_session("SetLockedHint", {"true"});
    pump_until(locks, 1);
    EXPECT_EQ(locks, 1);

    screen_saver_active(false);
    in_session("SetLockedHint", {"false"});
    pump(200ms);
    EXPECT_EQ(locks, 1) << "an unlock is no lock";
    in_session("SetLockedHint", {"true"});
    pump_until(locks, 2);
    EXPECT_EQ(locks, 2) << "once unlocked, the next lock counts";
    in_session("Unlock");
    screen_saver_active(true);
    pump_until(locks, 3);
    EXPECT_EQ(locks, 3) << "the screen saver alone";
}

TEST(VolumeWatch, HearsOfNewMountsOfDrivesOnly) {
    const Buses buses;
    const BusMock udisks(buses.system, source_path("tests/platform/udisks2.py"), "org.freedesktop.UDisks2");
    const auto add_drive = [&](const std::string& name, const std::string& mount_points) {
        udisks.call("/org/freedesktop/UDisks2", "AddObject",
                    {"/org/freedesktop/UDisks2/block_devices/" + name, "org.freedesktop.UDisks2.Filesystem",
                     fmt::format("{{'MountPoints': <@aay {}>}}", mount_points), "@a(ssss) []"});
    };
    const auto mount = [&](const std::string& name, const std::string& mount_points) {
        buses.system.call(
            "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2/block_devices/" + name,
            "org.freedesktop.DBus.Mock.UpdateProperties",
            {"org.freedesktop.UDisks2.Filesystem", fmt::format("{{'MountPoints': <@aay {}>}}", mount_points)});
    };
    add_drive("sda1", "[b'/']");

    int mounts = 0;
    platform::VolumeWatch watch([&] { ++mounts; });
    watch.start();
    mount("sda1", "[b'/']");
    add_drive("sdb1", "[]");
    pump(300ms);
    EXPECT_EQ(mounts, 0) << "what was mounted before, and a drive that is not mounted yet";

    mount("sdb1", "[b'/media/me/STICK']");
    pump_until(mounts, 1);
    EXPECT_EQ(mounts, 1);
    mount("sdb1", "[]");
    pump(300ms);
    EXPECT_EQ(mounts, 1) << "a drive that goes";
    mount("sda1", "[b'/', b'/srv/again']");
    pump_until(mounts, 2);
    EXPECT_EQ(mounts, 2) << "a second place counts too";
}

}  // namespace
}  // namespace tavik::test
