#include "net/proxy_tunnel.h"

#include <charconv>

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::net {
namespace {

using Kind = StreamError::Kind;

constexpr size_t max_reply_head_bytes = 65'536;
constexpr size_t max_socks_field_bytes = 255;

constexpr char socks_version = 0x05;
constexpr char socks_no_login = 0x00;
constexpr char socks_login = 0x02;
constexpr char socks_login_version = 0x01;
constexpr char socks_connect = 0x01;
constexpr char socks_ipv4 = 0x01;
constexpr char socks_domain = 0x03;
constexpr char socks_ipv6 = 0x04;

tl::unexpected<StreamError> refusal(std::string text) {
    return tl::unexpected(StreamError{Kind::Proxy, std::move(text)});
}

struct Login {
    std::string user;
    std::string password;
};

std::optional<Login> login_of(const Url& proxy) {
    if (proxy.username().empty()) return std::nullopt;
    return Login{to_utf8_lossy(percent_decode(proxy.username())), to_utf8_lossy(percent_decode(proxy.password()))};
}

/// Every line up to the empty one, the first of which is the status line.
StreamResult<std::string> read_reply_head(Stream& stream) {
    std::string status_line;
    size_t total = 0;
    for (bool first = true;; first = false) {
        auto line = stream.read_line(max_reply_head_bytes - total);
        if (!line && line.error().kind == Kind::Closed) return refusal("头部结束前连接已关闭");
        if (!line && line.error().kind == Kind::TooLong) return refusal("头部过大");
        if (!line) return tl::unexpected(line.error());
        total += line->size() + 2;
        if (first)
            status_line = std::move(*line);
        else if (line->empty())
            return status_line;
        if (total > max_reply_head_bytes) return refusal("头部过大");
    }
}

bool is_success(std::string_view status_line) {
    const auto words = split_whitespace(status_line);
    int status = 0;
    if (words.size() < 2) return false;
    const auto code = words[1];
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
    return error == std::errc() && end == code.data() + code.size() && status >= 200 && status <= 299;
}

StreamResult<void> connect_through_http(Stream& stream, const Url& proxy, const std::string& host, uint16_t port) {
    const auto authority = contains(host, ':') ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
    auto head = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
    if (const auto authorization = proxy_authorization(proxy)) {
        head += fmt::format("Proxy-Authorization: {}\r\n", *authorization);
    }
    head += "\r\n";
    TRY(stream.write(head));
    const auto status_line = TRY(read_reply_head(stream));
    if (!is_success(status_line)) return refusal(fmt::format("上游代理拒绝了连接：{}", to_utf8_lossy(status_line)));
    return {};
}

StreamResult<void> log_in_to_socks(Stream& stream, const std::optional<Login>& login) {
    TRY(stream.write(login ? std::string{socks_version, 2, socks_no_login, socks_login}
                           : std::string{socks_version, 1, socks_no_login}));
    const auto choice = TRY(stream.read_exactly(2));
    if (choice[0] != socks_version) return refusal("上游不是 SOCKS5 代理");
    if (choice[1] == socks_no_login) return {};
    if (choice[1] != socks_login || !login) return refusal("SOCKS5 代理不接受可用的认证方式");

    std::string request{socks_login_version, static_cast<char>(login->user.size())};
    request += login->user;
    request += static_cast<char>(login->password.size());
    request += login->password;
    TRY(stream.write(request));
    if (TRY(stream.read_exactly(2))[1] != 0) return refusal("SOCKS5 代理认证失败（用户名或密码不对）");
    return {};
}

std::string_view socks_reason(char code) {
    constexpr std::string_view reasons[] = {"代理服务器内部错误", "规则不允许", "网络不可达",   "主机不可达",
                                            "连接被拒绝",         "TTL 过期",   "不支持的命令", "不支持的地址类型"};
    const auto index = static_cast<unsigned char>(code);
    return index >= 1 && index <= std::size(reasons) ? reasons[index - 1] : "未知错误";
}

/// The bound address that ends the proxy's answer, which tells us nothing we need.
StreamResult<void> skip_bound_address(Stream& stream, char type) {
    constexpr size_t port_bytes = 2;
    if (type == socks_ipv4) return stream.read_exactly(4 + port_bytes).map([](auto) {});
    if (type == socks_ipv6) return stream.read_exactly(16 + port_bytes).map([](auto) {});
    if (type != socks_domain)
        return refusal(fmt::format("SOCKS5 应答地址类型未知：{}", static_cast<unsigned char>(type)));
    const auto length = static_cast<unsigned char>(TRY(stream.read_exactly(1))[0]);
    return stream.read_exactly(length + port_bytes).map([](auto) {});
}

StreamResult<void> connect_through_socks(Stream& stream, const Url& proxy, const std::string& host, uint16_t port) {
    const auto login = login_of(proxy);
    if (login && (login->user.size() > max_socks_field_bytes || login->password.size() > max_socks_field_bytes)) {
        return refusal("SOCKS5 用户名或密码过长");
    }
    const auto address = IpAddress::parse(host);
    if (!address && host.size() > max_socks_field_bytes) return refusal("域名过长");

    TRY(log_in_to_socks(stream, login));
    std::string request{socks_version, socks_connect, 0};
    if (address) {
        request += address->is_v6 ? socks_ipv6 : socks_ipv4;
        request.append(reinterpret_cast<const char*>(address->octets.data()), address->is_v6 ? 16 : 4);
    } else {
        request += socks_domain;
        request += static_cast<char>(host.size());
        request += host;
    }
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    TRY(stream.write(request));

    const auto reply = TRY(stream.read_exactly(4));
    if (reply[1] != 0) return refusal(fmt::format("SOCKS5 代理连接目标失败：{}", socks_reason(reply[1])));
    return skip_bound_address(stream, reply[3]);
}

}  // namespace

std::optional<std::string> proxy_authorization(const Url& proxy) {
    const auto login = login_of(proxy);
    if (!login) return std::nullopt;
    return "Basic " + base64_encode(login->user + ":" + login->password);
}

bool speaks_proxy_scheme(const Url& proxy) {
    return is_one_of(proxy.scheme(), {"http", "socks5", "socks5h"});
}

StreamResult<void> open_tunnel(Stream& stream, const Url& proxy, const std::string& host, uint16_t port) {
    const auto bare = std::string(strip(host, "[]"));
    if (proxy.scheme() == "http") return connect_through_http(stream, proxy, bare, port);
    if (speaks_proxy_scheme(proxy)) return connect_through_socks(stream, proxy, bare, port);
    return refusal(fmt::format("不支持的上游代理协议 {}", proxy.scheme()));
}

}  // namespace tavik::net
