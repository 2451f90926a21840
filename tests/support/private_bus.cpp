/*
 * Runs a D-Bus daemon, and a keyring daemon on top of it, as child processes. Both constructors
 * return only when their daemon is usable: the bus once it has printed its address, the keyring
 * once its name is on the bus. Later calls go through PrivateBus::run(), which passes that address
 * in the environment. GnomeKeyring keeps a reference to its bus, so the bus must outlive it.
 */
#include "support/private_bus.h"

#include "support/results.h"

namespace tavik::test {
namespace {

constexpr auto patience = 60s;

// The name serves twice: "session-bus" gives the file session-bus.conf and the socket session-bus,
// both in the home. Two buses in one home therefore need different names.
ChildProcess start_bus(const TempHome& home, std::string_view name) {
    const auto config = home.write(fmt::format("{}.conf", name), fmt::format(R"(<busconfig>
        <type>session</type>
        <listen>unix:path={}</listen>
        <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
    </busconfig>)",
                                                                             home / name));
    return must(ChildProcess::start({"dbus-daemon", {"--nofork", "--print-address", "--config-file", config}},
                                    {.err = Stdio::Null}));
}

ChildProcess start_keyring(const TempHome& home, const PrivateBus& bus) {
    must(create_private_folders(home / "run"));
    // The daemon sees these three variables and nothing else, so it can't reach the bus or the
    // keyring files of the user who runs the tests.
    const ProcessSpec spec{
        .program = find_program("gnome-keyring-daemon").value(),
        .args = {"--foreground", "--unlock", "--components=secrets"},
        .inherit_env = false,
        .env = {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", home / "run"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
    };
    return must(ChildProcess::start(spec, {.out = Stdio::Null, .err = Stdio::Null}));
}

}  // namespace

PrivateBus::PrivateBus(const TempHome& home, std::string_view name)
    : daemon_(start_bus(home, name)), address_(must(daemon_.output().read_line(patience)).value()) {}

std::string PrivateBus::run(std::string program, std::vector<std::string> args) const {
    const auto output =
        run_process({.program = program, .args = std::move(args), .env = {{"DBUS_SESSION_BUS_ADDRESS", address_}}},
                    {.timeout = patience});
    // Without an output the runner's own error is reported; after an unsuccessful exit, what the
    // program wrote to its standard error.
    if (!output || !output->status.success())
        throw std::runtime_error(program + ": " + (output ? output->err : output.error().text));
    return output->out;
}

std::string PrivateBus::call(const std::string& name, const std::string& path, const std::string& method,
                             std::vector<std::string> args) const {
    // The closing "--" keeps an argument that begins with a dash, such as "-1", from being read as
    // an option.
    args.insert(args.begin(), {"call", "--session", "--dest", name, "--object-path", path, "--method", method, "--"});
    return run("gdbus", std::move(args));
}

void PrivateBus::await_name(const std::string& name) const {
    run("gdbus", {"wait", "--session", name});
}

GnomeKeyring::GnomeKeyring(const TempHome& home, const PrivateBus& bus) : bus_(bus), daemon_(start_keyring(home, bus)) {
    // With --unlock the daemon reads the password from its standard input up to the end, so the
    // input must be closed before the name can be awaited. The password has to stay the same for a
    // second keyring to open the first one's files.
    must(daemon_.write("keyring-password"));
    daemon_.close_input();
    bus.await_name("org.freedesktop.secrets");
}

void GnomeKeyring::lock() const {
    bus_.call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
              {"[objectpath '/org/freedesktop/secrets/collection/login']"});
}

}  // namespace tavik::test
