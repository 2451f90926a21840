#pragma once

#include "base/process.h"
#include "support/places.h"

namespace tavik::test {

/// A message bus that starts no services by itself.
class PrivateBus {
public:
    explicit PrivateBus(const TempHome& home, std::string_view name = "session-bus");

    const std::string& address() const { return address_; }
    /// Runs a program with this as its session bus; a failure ends the test.
    std::string run(std::string program, std::vector<std::string> args) const;
    /// Arguments and answer are in the text form of gdbus.
    std::string call(const std::string& name, const std::string& path, const std::string& method,
                     std::vector<std::string> args = {}) const;
    void await_name(const std::string& name) const;

private:
    ChildProcess daemon_;
    std::string address_;
};

/// A real gnome-keyring on that bus, unlocked. Its files stay in the home, so a second one finds the first one's
/// entries.
class GnomeKeyring {
public:
    GnomeKeyring(const TempHome& home, const PrivateBus& bus);

    /// With no prompter on the bus, nobody can unlock it again.
    void lock() const;

private:
    const PrivateBus& bus_;
    ChildProcess daemon_;
};

}  // namespace tavik::test
