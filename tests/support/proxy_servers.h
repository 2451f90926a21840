#pragma once

#include <functional>

#include "base/process.h"

// Real proxies and servers on loopback ports, for what must reach its host through one or fetch files from one.
namespace tavik::test {

/// Waits until the program itself listens on each of the ports, and says whether it came to: not once it has ended, as
/// a server that could not take its port does.
bool comes_to_listen(ChildProcess& program, std::initializer_list<uint16_t> ports);

struct ProxyLogin {
    std::string user;
    std::string password;
};

/// A program that listens on a port of the test's choice, and is stopped with the object.
class ProxyProgram {
public:
    uint16_t port() const { return port_; }
    /// Its address with this login in it, which need not be the one it asks for.
    std::string url(std::string_view scheme, const std::optional<ProxyLogin>& login) const;

protected:
    ProxyProgram();
    /// Runs what `make` gives for `port()`, asked again when the port has to change. `hosts` stands in for /etc/hosts
    /// in the program's eyes alone, which takes root.
    void start(const std::function<ProcessSpec()>& make, Stdio errors, const std::optional<std::string>& hosts = {});
    /// Ends the program; `start` may run it again on the same port.
    void end() { process_.reset(); }

    TempFolder folder_;

private:
    uint16_t port_;
    bool ran_ = false;  ///< Once it has, it keeps its port.
    std::optional<ChildProcess> process_;
};

/// tinyproxy, which tunnels with CONNECT, asking for Basic authentication if it has a login.
class HttpProxy : public ProxyProgram {
public:
    explicit HttpProxy(const std::optional<ProxyLogin>& login = {}, const std::optional<std::string>& hosts = {});
    std::string url(const std::optional<ProxyLogin>& login = {}) const { return ProxyProgram::url("http", login); }
};

/// microsocks, a SOCKS5 proxy that asks for a user name and password if it has a login.
class SocksProxy : public ProxyProgram {
public:
    explicit SocksProxy(const std::optional<ProxyLogin>& login = {}, const std::optional<std::string>& hosts = {});
    std::string url(const std::optional<ProxyLogin>& login = {}) const { return ProxyProgram::url("socks5", login); }
};

/// nginx serving the files of a folder, with ranges, as a mirror of the test's own.
class FileServer : public ProxyProgram {
public:
    explicit FileServer(const fs::path& root);
    std::string url(std::string_view path = "") const { return fmt::format("http://127.0.0.1:{}{}", port(), path); }
};

}  // namespace tavik::test
