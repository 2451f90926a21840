#include "platform/linux/autostart_entry.h"
#include "platform/linux/bus_notifications.h"
#include "platform/linux/polkit_verifier.h"
#include "support/bus_mock.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

TEST(AutostartEntry, QuotesTheProgramAndSeesTheDesktopsSwitch) {
    const TempHome home;
    const auto file = "autostart/com.brontex.tavik.desktop";
    platform::AutostartEntry entry(home.path());
    EXPECT_FALSE(must(entry.read()).command);

    must(entry.write("/opt/my \"100%\" $apps\nHidden=true/tavik", "--autostart"));
    EXPECT_THAT(home.read(file), HasSubstr(R"(Exec="/opt/my \\"100%%\\" \\$apps\nHidden=true/tavik" --autostart)"));
    EXPECT_EQ(must(entry.read()).approved, true);

    for (const auto* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        home.write(file, fmt::format("[Desktop Entry]\nExec=tavik\n{}\n", off));
        EXPECT_EQ(must(entry.read()).approved, false);
        must(entry.approve());
        EXPECT_EQ(must(entry.read()).approved, true);
        EXPECT_EQ(must(entry.read()).command, "tavik");
    }
    must(entry.remove());
    must(entry.remove());
    EXPECT_FALSE(path_exists(home / file));
}

TEST(BusNotifications, NeverPassMarkupOn) {
    const TempHome home;
    const PrivateBus bus(home);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    platform::BusNotifications notifications;
    EXPECT_FALSE(notifications.show("nobody", "listens"));

    const BusMock server(bus, "notification_daemon", "org.freedesktop.Notifications");
    must(notifications.show("Tavik", "<a href=x>y</a>"));
    EXPECT_THAT(server.call("/org/freedesktop/Notifications", "GetMethodCalls", {"Notify"}),
                HasSubstr("<'Tavik'>, <'&lt;a href=x&gt;y&lt;/a&gt;'>"));
}

TEST(PolkitVerifier, PassesOnlyWhenPolkitAskedForThePasswordAndGotIt) {
    const TempHome home;
    const PrivateBus bus(home, "system-bus");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    platform::PolkitVerifier verifier;
    const auto verdict = [&] { return ok(verifier.verify(platform::VerificationPurpose::ResetAppLock, {})); };
    EXPECT_EQ(verdict(), std::nullopt) << "with no polkit";

    const BusMock polkit(bus, "polkitd", "org.freedesktop.PolicyKit1");
    const auto answer = [&](std::string_view python) {
        polkit.call("/org/freedesktop/PolicyKit1/Authority", "AddMethod",
                    {"org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", "'(sa{sv})sa{ss}us'", "'(bba{ss})'",
                     fmt::format("\"asking = args[3] == 1; ret = ({}, {{'k': 'v'}})\"", python)});
    };
    answer("asking, not asking");
    EXPECT_TRUE(must(verifier.is_available({})));
    EXPECT_EQ(verdict(), true);

    answer("False, not asking");
    EXPECT_EQ(verdict(), false) << "a wrong password";

    answer("True, False");
    EXPECT_FALSE(must(verifier.is_available({})));
    EXPECT_EQ(verdict(), std::nullopt) << "waved through";
}

}  // namespace
}  // namespace tavik::test
