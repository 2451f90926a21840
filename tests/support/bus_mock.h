#pragma once

#include "support/private_bus.h"
#include "support/results.h"

namespace tavik::test {

/// One of python-dbusmock's services, on that bus whether it is meant for the system's or the session's.
class BusMock {
public:
    BusMock(const PrivateBus& bus, const std::string& template_name, std::string bus_name)
        : bus_(bus),
          name_(std::move(bus_name)),
          process_(must(ChildProcess::start(
              {.program = "/usr/bin/python3",
               .args = {"-m", "dbusmock", "--template", template_name},
               .env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}}},
              {.out = Stdio::Null}))) {
        bus.await_name(name_);
    }

    /// A method of the mock's own control interface.
    std::string call(const std::string& path, const std::string& method, std::vector<std::string> args = {}) const {
        return bus_.call(name_, path, "org.freedesktop.DBus.Mock." + method, std::move(args));
    }

private:
    const PrivateBus& bus_;
    const std::string name_;
    ChildProcess process_;
};

}  // namespace tavik::test
