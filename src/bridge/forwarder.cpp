#include "bridge/forwarder.h"

#include "base/product.h"
#include "base/tasks.h"
#include "base/text.h"
#include "bridge/notes.h"

namespace tavik::bridge {
namespace {

constexpr int max_attempts = 3;
constexpr Duration retry_step = 150ms;
constexpr size_t max_client_tag = 32;

struct RpcErrorObject {
    int64_t code = 0;
    std::string message;
};
TAVIK_RECORD(RpcErrorObject, code, message)

struct RpcEnvelope {
    std::optional<Json> result;
    std::optional<RpcErrorObject> error;
};
TAVIK_RECORD(RpcEnvelope, result, error)

template <class... Args>
tl::unexpected<ForwardError> failed(fmt::format_string<Args...> format, Args&&... args) {
    return tl::unexpected(ForwardError{fmt::format(format, std::forward<Args>(args)...)});
}

std::string client_tag(std::string_view client) {
    std::string tag(client);
    std::erase_if(tag, [](char c) { return !is_ascii_alnum(c) && !contains("._-", c); });
    return tag.empty() ? "unknown" : tag.substr(0, max_client_tag);
}

Forwarded<Json> result_of(const net::HttpResponse& response) {
    const auto text = to_utf8_lossy(response.body);
    if (!response.ok()) return failed("tavik HTTP {} : {}", response.status, first_chars(text, 300));
    auto envelope = TRY_OR(parse_record<RpcEnvelope>(text),
                           failed("主应用响应解析失败: {} | {}", error.text, first_chars(text, 200)));
    if (envelope.error) return tl::unexpected(ForwardError{envelope.error->message, envelope.error->code});
    if (!envelope.result) return failed("主应用响应既无 result 也无 error");
    return std::move(*envelope.result);
}

}  // namespace

Forwarder::Forwarder(EndpointTracker& endpoints, std::string_view client, mcp::Surface surface)
    : endpoints_(endpoints),
      headers_{{"Content-Type", "application/json"},
               {"User-Agent", fmt::format("tavik-mcp/{} ({})", bridge_version, client_tag(client))}} {
    if (surface == mcp::Surface::Lean) headers_.emplace_back("x-tavik-tool-surface", "hybrid");
}

Forwarded<Json> Forwarder::forward(std::string_view method, Json params, std::stop_token stop) {
    auto endpoint = endpoints_.current();
    if (endpoint.url.empty()) endpoint = endpoints_.refresh();
    if (endpoint.url.empty())
        return failed("无法连接 Tavik：未找到运行中的主应用，请打开 Tavik 桌面端并解锁金库后重试。");

    const auto body =
        dump_json({{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}, {"params", std::move(params)}});
    return result_of(TRY(post_with_retries(std::move(endpoint), body, std::move(stop))));
}

Forwarded<net::HttpResponse> Forwarder::post_with_retries(Endpoint endpoint, std::string_view body,
                                                          std::stop_token stop) {
    for (int attempt = 1;; ++attempt) {
        auto headers = headers_;
        headers.emplace_back("Authorization", "Bearer " + endpoint.token);
        auto response = http_.post(endpoint.url, headers, body, stop);
        if (response) return std::move(*response);

        const auto& error = response.error();
        if (!error.never_connected || stop.stop_requested()) return failed("连接 Tavik 失败: {}", error.text);
        if (attempt == max_attempts)
            return failed("无法连接 Tavik（{}）：请确认 Tavik 桌面端已打开并已解锁金库后重试。", endpoint.url);
        if (attempt == 1) {
            if (auto found = endpoints_.refresh(); !found.url.empty()) endpoint = std::move(found);
        }
        const Duration wait = attempt * retry_step;
        note("连接 Tavik 失败（第 {}/{} 次，{}ms 后重试 {}）: {}", attempt, max_attempts, wait.count(), endpoint.url,
             error.text);
        if (!sleep_for(wait, stop)) return failed("{}", cancelled().value());
    }
}

}  // namespace tavik::bridge
