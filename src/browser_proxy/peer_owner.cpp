#include "browser_proxy/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "base/files.h"

namespace tavik::browser_proxy {
namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

void copy_address(const net::IpAddress& address, __be32 (&into)[4]) {
    std::memcpy(into, address.octets.data(), address.is_v6 ? 16 : 4);
}

}  // namespace

std::optional<uint32_t> tcp_socket_owner(const SocketEnd& local, const SocketEnd& remote) {
    if (local.address.is_v6 != remote.address.is_v6) return std::nullopt;
    const UniqueFd channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!channel) return std::nullopt;

    // Without a dump flag the kernel looks up the one socket of these four values instead of listing them all.
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = local.address.is_v6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A socket in TIME_WAIT is the kernel's, and reports no user.
    message.request.idiag_states = ~(1U << TCP_TIME_WAIT);
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    copy_address(local.address, message.request.id.idiag_src);
    copy_address(remote.address, message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{.nl_family = AF_NETLINK};
    if (::sendto(channel.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }

    alignas(nlmsghdr) std::array<char, 8192> answer{};
    const auto got = ::recv(channel.get(), answer.data(), answer.size(), 0);
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
}

bool peer_is_own_user(const SocketEnd& listener, const SocketEnd& peer) {
    const auto owner = tcp_socket_owner(peer, listener);
    return owner && *owner == static_cast<uint32_t>(getuid());
}

}  // namespace tavik::browser_proxy
