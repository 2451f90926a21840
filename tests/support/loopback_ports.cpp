/*
 * Gives tests loopback sockets and port numbers, and tells whether a port is served and by whom.
 * Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. A caller
 * either keeps the bound socket, and with it the port, or gets only a number that another program
 * may take.
 */
#include "support/loopback_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

#include "base/files.h"
#include "base/text.h"
#include "support/results.h"

namespace tavik::test {
namespace {

sockaddr_in loopback(uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

}  // namespace

LoopbackListener listen_on_loopback() {
    return must(net::listen_on_loopback(0));
}

LoopbackListener bind_on_loopback() {
    UniqueFd bound(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = loopback(0);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // The call to getsockname overwrites the 0 in the address with the port chosen, in network
    // byte order. Nothing calls listen here, so connections are refused for now.
    if (bind(bound.get(), generic, size) != 0 || getsockname(bound.get(), generic, &size) != 0) {
        must(Status(os_error(errno)));
    }
    return {std::move(bound), ntohs(address.sin_port)};
}

uint16_t unused_port() {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(0);
    socklen_t size = sizeof address;
    if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        must(Status(os_error(errno)));
    }
    // The probe closes on return, which frees the port for the program about to be started.
    return ntohs(address.sin_port);
}

bool accepts_connections(uint16_t port) {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(port);
    // This makes a real connection and drops it at once, so the server sees a client that sends
    // nothing.
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listens_on(pid_t process, uint16_t port) {
    // The kernel's table of IPv4 sockets: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", the local
    // address as hexadecimal "address:port", and 0A for a socket that listens.
    const auto table = read_text_file("/proc/net/tcp");
    if (!table) return false;
    // Port 8080 gives ":1F90", in the table's four upper-case digits.
    const auto local_end = fmt::format(":{:04X}", port);
    std::set<std::string> sockets;
    for (const auto line : split(*table, "\n")) {
        const auto fields = split_whitespace(line);
        if (fields.size() > 9 && fields[1].ends_with(local_end) && fields[3] == "0A") {
            sockets.insert(fmt::format("socket:[{}]", fields[9]));
        }
    }
    std::error_code failed;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", process), failed)) {
        // A descriptor closed since the listing yields an empty path, which matches no socket.
        std::error_code gone;
        if (sockets.contains(fs::read_symlink(fd.path(), gone).native())) return true;
    }
    return false;
}

}  // namespace tavik::test
