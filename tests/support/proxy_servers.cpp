/*
 * Starts real proxies and a file server as child processes, and returns from each constructor only
 * when the server listens. The constructors give ProxyProgram::start() a function that builds the
 * command, and any settings file, from port(). start() may change the port and call that function
 * again, so it must read port() afresh each time. Settings files lie in folder_, which lasts as
 * long as the object.
 */
#include "support/proxy_servers.h"

#include <algorithm>

#include "base/encoding.h"
#include "support/eventually.h"
#include "support/loopback_ports.h"
#include "support/results.h"

namespace tavik::test {

bool comes_to_listen(ChildProcess& program, std::initializer_list<uint16_t> ports) {
    bool ended = false;
    const bool listening = eventually(
        [&] {
            // Looking by process id keeps another program on the same port from counting. The zero
            // wait only polls: a program that has ended stops the waiting at once instead of after
            // 30 seconds, and `ended` then turns the result into false.
            return std::ranges::all_of(ports, [&](uint16_t port) { return listens_on(program.pid(), port); }) ||
                   (ended = program.wait(std::chrono::milliseconds(0)).has_value());
        },
        30s);
    return listening && !ended;
}

ProxyProgram::ProxyProgram() : folder_(must(TempFolder::create())), port_(unused_port()) {}

void ProxyProgram::start(const std::function<ProcessSpec()>& make, Stdio errors,
                         const std::optional<std::string>& hosts) {
    // A port that was free a moment ago may be another program's by now, which would answer in ours' place: a first
    // run then takes another port, while a run again on the same port can't.
    constexpr int ports_tried = 5;
    for (int tried = 1;; ++tried) {
        auto spec = make();
        if (hosts) {
            // A mount namespace of its own, where the file is bound over /etc/hosts before the program starts.
            const auto file = folder_.path() / "hosts";
            must(write_file_atomically(file, *hosts));
            // The shell takes the hosts file as $0 and the real command as "$@", so "microsocks -p
            // 4000" becomes "unshare ... sh -c <script> <folder>/hosts microsocks -p 4000".
            // Private propagation keeps the mount from the rest of the system. Both unshare and
            // the shell exec what follows, so the server keeps the process id that
            // comes_to_listen() looks for.
            spec.args.insert(spec.args.begin(),
                             {"--mount", "--propagation", "private", "sh", "-c",
                              R"(mount --bind "$0" /etc/hosts && exec "$@")", file.string(), spec.program});
            spec.program = "unshare";
        }
        process_.emplace(must(ChildProcess::start(spec, {.in = Stdio::Null, .out = Stdio::Null, .err = errors})));
        // None says when it listens.
        if (comes_to_listen(*process_, {port_})) {
            ran_ = true;
            return;
        }
        process_.reset();
        // A first run gives up at its fifth failure, having tried five ports; a program that has
        // run before gives up at its first, as its address may already be in use by the test.
        if (ran_ || tried == ports_tried) {
            throw std::runtime_error(fmt::format("{} did not come to listen on port {}", spec.program, port_));
        }
        port_ = unused_port();
    }
}

std::string ProxyProgram::url(std::string_view scheme, const std::optional<ProxyLogin>& login) const {
    // Encoding keeps a character of the login from ending it early: the password "a@b" becomes
    // "a%40b".
    const auto userinfo =
        login ? fmt::format("{}:{}@", percent_encode(login->user), percent_encode(login->password)) : "";
    return fmt::format("{}://{}127.0.0.1:{}", scheme, userinfo, port());
}

HttpProxy::HttpProxy(const std::optional<ProxyLogin>& login, const std::optional<std::string>& hosts) {
    start(
        [&]() -> ProcessSpec {
            auto settings =
                fmt::format("Port {}\nListen 127.0.0.1\nTimeout 60\nLogLevel Error\nMaxClients 32\n", port());
            if (login) settings += fmt::format("BasicAuth {} {}\n", login->user, login->password);
            const auto path = folder_.path() / "tinyproxy.conf";
            must(write_file_atomically(path, settings));
            // With -d tinyproxy stays in the foreground, so the child that was started is the one
            // that listens.
            return {.program = "tinyproxy", .args = {"-d", "-c", path}};
        },
        Stdio::Inherit, hosts);
}

SocksProxy::SocksProxy(const std::optional<ProxyLogin>& login, const std::optional<std::string>& hosts) {
    start(
        [&]() -> ProcessSpec {
            std::vector<std::string> args{"-i", "127.0.0.1", "-p", std::to_string(port())};
            if (login) args.insert(args.end(), {"-u", login->user, "-P", login->password});
            return {.program = "microsocks", .args = std::move(args)};
        },
        // It tells of every connection.
        Stdio::Null, hosts);
}

FileServer::FileServer(const fs::path& root) {
    start(
        [&]() -> ProcessSpec {
            const auto& folder = folder_.path();
            // Doubled braces come out as single ones. Turning off the daemon and the master
            // process leaves one nginx process, the started child, which is the one that has to
            // own the port. The pid file and temporary paths point into the object's folder, away
            // from the system's own.
            const auto settings = fmt::format(R"(daemon off;
master_process off;
pid {0}/nginx.pid;
error_log stderr error;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {0}/body;
    proxy_temp_path {0}/proxy;
    fastcgi_temp_path {0}/fastcgi;
    uwsgi_temp_path {0}/uwsgi;
    scgi_temp_path {0}/scgi;
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{1};
        root {2};
    }}
}}
)",
                                              folder.native(), port(), root.native());
            const auto path = folder / "nginx.conf";
            must(write_file_atomically(path, settings));
            return {.program = "/usr/sbin/nginx", .args = {"-p", folder, "-c", path, "-e", "stderr"}};
        },
        Stdio::Inherit);
}

}  // namespace tavik::test
