#include "net/address_guard.h"

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::net {
namespace {

struct Network {
    std::string_view address;
    int bits;
};

constexpr Network internal_networks[] = {
    {"0.0.0.0", 32},         {"10.0.0.0", 8},   {"100.64.0.0", 10},  {"127.0.0.0", 8},     {"169.254.0.0", 16},
    {"172.16.0.0", 12},      {"192.0.2.0", 24}, {"192.168.0.0", 16}, {"198.51.100.0", 24}, {"203.0.113.0", 24},
    {"255.255.255.255", 32}, {"::", 127},       {"fc00::", 7},       {"fe80::", 10},       {"ff00::", 8},
};

IpAddress address_of(const addrinfo& entry) {
    if (entry.ai_family == AF_INET) {
        return IpAddress::v4(ntohl(reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr.s_addr));
    }
    IpAddress address{.is_v6 = true};
    std::memcpy(address.octets.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr,
                address.octets.size());
    return address;
}

Result<std::vector<IpAddress>> look_up(const std::string& host) {
    const addrinfo hints{.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
    addrinfo* list = nullptr;
    if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &list)) return io_error("{}", gai_strerror(error));
    const ScopeExit free_list([&] { freeaddrinfo(list); });
    std::vector<IpAddress> addresses;
    for (const auto* entry = list; entry; entry = entry->ai_next) addresses.push_back(address_of(*entry));
    return addresses;
}

}  // namespace

Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::stop_token stop, const Deadline& deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable_any finished;
        std::optional<Result<std::vector<IpAddress>>> result;
    };
    // getaddrinfo can't be interrupted, so it gets a thread that a caller who stops leaves behind.
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        auto result = look_up(host);
        const std::lock_guard lock(lookup->mutex);
        lookup->result = std::move(result);
        lookup->finished.notify_one();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    const auto finished = [&] { return lookup->result.has_value(); };
    const auto remaining = deadline.remaining();
    const bool answered = remaining ? lookup->finished.wait_for(lock, stop, *remaining, finished)
                                    : lookup->finished.wait(lock, stop, finished);
    if (stop.stop_requested()) return cancelled();
    if (!answered) return io_error("解析超时");
    return *lookup->result;
}

bool ip_is_internal(const IpAddress& address) {
    return std::ranges::any_of(internal_networks, [plain = address.unmapped()](const Network& network) {
        return plain.is_in(*IpAddress::parse(network.address), network.bits);
    });
}

Result<ResolvedTarget> look_up_target(const std::string& host, std::stop_token stop, const Resolver& resolve,
                                      const Deadline& deadline) {
    const auto literal = IpAddress::parse(strip(host, "[]"));
    const auto addresses = literal ? std::vector{*literal} : resolve(host, stop, deadline);
    if (stop.stop_requested()) return cancelled();
    if (!addresses) return executor_failed("DNS 解析失败（{}）: {}", host, addresses.error().text);
    if (addresses->empty()) return executor_failed("DNS 无解析结果: {}", host);
    return ResolvedTarget{host, *addresses};
}

Result<ResolvedTarget> guard_host(const std::string& host, std::stop_token stop, const Resolver& resolve,
                                  const Deadline& deadline) {
    auto target = TRY(look_up_target(host, stop, resolve, deadline));
    if (std::ranges::any_of(target.addresses, ip_is_internal)) {
        const auto literal = IpAddress::parse(strip(host, "[]"));
        return invalid_input("SSRF 守卫拒绝：目标 {} 解析到内网/环回/云元数据地址，禁止访问",
                             literal ? literal->to_string() : host);
    }
    return target;
}

Result<ResolvedTarget> ssrf_guard_check(std::string_view text, std::stop_token stop, const Resolver& resolve) {
    const auto url = TRY_OR(Url::parse(text), invalid_input("URL 解析失败: {}", error.text));
    if (!url.is_http()) return invalid_input("仅支持 http/https 协议，收到 scheme={}", url.scheme());
    return guard_host(url.host(), stop, resolve);
}

}  // namespace tavik::net
