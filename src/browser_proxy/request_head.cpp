#include "browser_proxy/request_head.h"

#include <charconv>

#include "base/text.h"

namespace tavik::browser_proxy {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";
constexpr uint16_t https_port = 443;

std::optional<uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65'535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::vector<std::string_view> head_lines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find('\n');
        auto line = head.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return lines;
}

/// After the scheme and authority: the path, with "/" standing for none.
std::string origin_form(std::string_view target) {
    auto scheme_end = target.find("://");
    auto rest = scheme_end == std::string_view::npos ? target : target.substr(scheme_end + 3);
    auto start = rest.find_first_of("/?");
    if (start == std::string_view::npos) return "/";
    if (rest[start] == '?') return fmt::format("/{}", rest.substr(start));
    return std::string(rest.substr(start));
}

bool is_hop_by_hop(std::string_view name) {
    return is_one_of(name, {"proxy-connection", "proxy-authorization", "keep-alive"});
}

}  // namespace

HeadReader::State HeadReader::add(std::string_view bytes) {
    auto search_from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    buffer_.append(bytes);
    if (auto found = buffer_.find(head_end, search_from); found != std::string::npos) {
        end_ = found + head_end.size();
        return State::Done;
    }
    return buffer_.size() > max_head_bytes ? State::TooLarge : State::More;
}

bool RequestHead::has_header(std::string_view name) const {
    return std::ranges::any_of(headers, [&](const HeaderLine& header) { return header.name == name; });
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
    auto lines = head_lines(head);
    if (lines.empty() || !is_utf8(lines[0])) return std::nullopt;
    auto words = split_whitespace(lines[0]);
    if (words.size() < 2) return std::nullopt;
    RequestHead request{
        std::string(words[0]), std::string(words[1]), words.size() > 2 ? std::string(words[2]) : "HTTP/1.1", {}};
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        request.headers.push_back({ascii_lower(trim(to_utf8_lossy(lines[i].substr(0, colon)))), std::string(lines[i])});
    }
    return request;
}

std::optional<Authority> parse_connect_authority(std::string_view target) {
    if (target.starts_with('[')) {
        auto close = target.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto rest = target.substr(close + 1);
        Authority authority{std::string(target.substr(1, close - 1)), https_port};
        if (rest.empty()) return authority;
        if (!rest.starts_with(':')) return std::nullopt;
        auto port = parse_port(rest.substr(1));
        if (!port) return std::nullopt;
        authority.port = *port;
        return authority;
    }
    if (target.empty()) return std::nullopt;
    auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return Authority{std::string(target), https_port};
    auto port = parse_port(target.substr(colon + 1));
    if (colon == 0 || !port) return std::nullopt;
    return Authority{std::string(target.substr(0, colon)), *port};
}

std::string build_forward_head(const RequestHead& head, RequestForm form,
                               const std::optional<std::string>& authorization) {
    auto target = form == RequestForm::Absolute ? head.target : origin_form(head.target);
    auto text = fmt::format("{} {} {}\r\n", head.method, target, head.version);
    const bool upgrades = head.has_header("upgrade");
    for (const auto& header : head.headers) {
        if (is_hop_by_hop(header.name) || (header.name == "connection" && !upgrades)) continue;
        text += header.line;
        text += "\r\n";
    }
    if (!upgrades) text += "Connection: close\r\n";
    if (authorization) text += fmt::format("Proxy-Authorization: {}\r\n", *authorization);
    text += "\r\n";
    return text;
}

}  // namespace tavik::browser_proxy
