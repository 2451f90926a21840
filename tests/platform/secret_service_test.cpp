#include "platform/linux/secret_service.h"

#include "support/manual_clock.h"
#include "support/private_bus.h"
#include "support/results.h"
#include "vault/vault_service.h"

namespace tavik::test {
namespace {

using testing::StartsWith;

// One test: GLib keeps a process's first session bus for good.
TEST(SecretService, KeepsTheVaultsKeysAndNeverMistakesTroubleForAFirstStart) {
    const TempHome home;
    const PrivateBus bus(home);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    const ManualClock clock;
    platform::SecretServiceKeyring keyring;
    const auto start = [&] { return vault::VaultService::start(home / "data", keyring, clock); };
    const auto stored = [&](std::string entry) {
        return bus.run("secret-tool", {"lookup", "service", "tavik-vault", "username", entry});
    };
    constexpr auto refusal = "系统密钥环不可用: 读取 db key 失败: ";

    EXPECT_THAT(failure_of(start()), StartsWith(refusal)) << "with no service";
    EXPECT_FALSE(path_exists(home / "data/app.db"));

    std::optional<GnomeKeyring> daemon(std::in_place, home, bus);
    {
        const auto first = must(start());
        must(first->credentials.create({.name = "token", .value = Secret("hunter2")}));
        const auto before = stored("master-key");
        must(first->rotation.rotate());
        EXPECT_NE(stored("master-key"), before);
        EXPECT_FALSE(must(keyring.read("master-key-pending")));
    }
    const auto keys = stored("db-key") + stored("master-key");
    const auto database = home.read("data/app.db");
    EXPECT_EQ(keys.size(), 64U + 44U);

    daemon->lock();
    EXPECT_THAT(failure_of(start()), StartsWith(refusal)) << "with a locked keyring";
    EXPECT_FALSE(keyring.write("master-key", Secret("x")));
    daemon.reset();
    EXPECT_THAT(failure_of(start()), StartsWith(refusal)) << "after the service ended";
    EXPECT_EQ(home.read("data/app.db"), database);

    daemon.emplace(home, bus);
    EXPECT_EQ(stored("db-key") + stored("master-key"), keys);
    EXPECT_EQ(must(must(start())->access.load_credential_for_capability("test", "token")).value.expose(), "hunter2");
}

}  // namespace
}  // namespace tavik::test
