/*
 * Brings the MCP HTTP server up and keeps it up. `start` opens a port, writes the endpoint file
 * and hands the listener to a supervisor thread, which serves until asked to stop and, after a
 * failure, waits, binds again and rewrites the file. The token is set before that thread starts
 * and then stays the same, while the status in `info_` changes under the mutex.
 */
#include "mcp/server.h"

#include "base/log.h"
#include "base/numbers.h"
#include "base/tasks.h"

namespace tavik::mcp {
namespace {

constexpr Logger startup_logger{"tavik_lib"};
constexpr Logger logger{"tavik_lib::services::vault::mcp::server"};
constexpr std::array backoff_steps = {1s, 2s, 5s, 10s, 30s, 60s};
constexpr auto steady_service = 60s;

std::string local_url(uint16_t port, std::string_view path) {
    return fmt::format("http://127.0.0.1:{}{}", port, path);
}

}  // namespace

fs::path endpoint_file_path(const UserFolders& folders) {
    return folders.app_home() / "endpoint.json";
}

// Calls past the end repeat the last step: 1, 2, 5, 10, 30, 60, 60 seconds and so on.
std::chrono::seconds Backoff::next() {
    return backoff_steps[std::min(attempt_++, backoff_steps.size() - 1)];
}

// After three quick failures the next pause would be 10s, but a run of 60s or more brings it back
// to 1s.
std::chrono::seconds Backoff::next_after_serving(Duration served) {
    if (served >= steady_service) attempt_ = 0;
    return next();
}

void McpServer::start(Result<Secret> install_token) {
    auto listener = install_token ? bind_mcp_listener() : fail(install_token.error());
    if (!listener) return startup_logger.error("MCP server 启动失败: {}", listener.error());

    // Has to come before the endpoint file, which contains the token, and before `note_serving`:
    // `install_token` reads `token_` without the lock once it has seen a url.
    token_ = std::move(*install_token);
    const auto port = listener->port;
    if (const auto written = write_endpoint_file(port); !written) {
        logger.warn("写入 endpoint 文件失败（hook 将无法工作）: {}", written.error().text);
    }
    note_serving(port);
    supervisor_ = std::jthread(std::bind_front(&McpServer::supervise, this), std::move(*listener));
    logger.info("MCP HTTP server 已启动: {}", local_url(port, "/mcp"));
    startup_logger.info("MCP server 已就绪: 127.0.0.1:{}", port);
}

McpEndpointInfo McpServer::info() const {
    std::lock_guard lock(mutex_);
    return info_;
}

Result<Secret> McpServer::install_token() const {
    if (!info().url) return custom_error("MCP 端点未启动");
    return token_;
}

Result<Listener> McpServer::bind_mcp_listener() const {
    // Both ends of the range are tried. `port` is an int because a 16-bit counter would wrap after
    // 65535, and a range that ends there would loop forever.
    for (int port = ports_.first; port <= ports_.last; ++port) {
        if (auto listener = net::listen_on_loopback(port)) return listener;
    }
    return custom_error("MCP server 无可用端口（已尝试 {} - {}）", ports_.first, ports_.last);
}

Status McpServer::write_endpoint_file(uint16_t port) const {
    const Secret contents(dump_json_pretty({{"url", local_url(port, "/mcp")},
                                            {"internal_resolve_url", local_url(port, "/internal/resolve")},
                                            {"internal_list_url", local_url(port, "/internal/list-credentials")},
                                            {"token", token_.expose()}}));
    TRY(create_private_folders(endpoint_file_.parent_path()));
    TRY(write_file_atomically(endpoint_file_, contents.expose()));
    logger.info("endpoint 文件已写入: {}", endpoint_file_);
    return {};
}

void McpServer::supervise(std::stop_token stop, Listener first) {
    set_thread_name("tavik-mcp");
    const HttpHandler handler = [this](const HttpRequest& request) { return routes_(request, token_); };
    // Shared with `rebind`, so failed binds climb the same steps as failed runs. If serving fails
    // at once and the first new bind fails too, the pauses are 1s and then 2s.
    Backoff backoff;
    for (std::optional listener = std::move(first); listener; listener = rebind(backoff, stop)) {
        const auto began = clock_.uptime();
        const auto served = serve_http(std::move(*listener), handler, stop, {}, cut_off_);
        left_behind_ += served.left_behind;
        const auto& outcome = served.outcome;
        if (outcome) return;

        note_failure(outcome.error(), true);
        const auto serving = clock_.uptime() - began;
        const auto pause = backoff.next_after_serving(serving);
        logger.warn("MCP server 已停止（{}），已服务 {}s；{}s 后自动重绑（期间 AI 客户端连不上，不影响 App 本身）",
                    outcome.error(), serving / 1s, pause.count());
        // If the stop comes during the pause, `rebind` returns nothing and the loop ends.
        sleep_for(pause, stop);
    }
}

std::optional<Listener> McpServer::rebind(Backoff& backoff, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto listener = bind_mcp_listener();
        if (listener) {
            // The search began at the first port again and may have ended on another one than
            // before, so the file has to be rewritten.
            if (const auto written = write_endpoint_file(listener->port); !written) {
                logger.warn("重绑后写入 endpoint 文件失败（sidecar 可能连不上）: {}", written.error().text);
            }
            note_serving(listener->port);
            logger.info("MCP server 已重新绑定: 127.0.0.1:{}", listener->port);
            return std::move(*listener);
        }
        note_failure(listener.error(), false);
        const auto pause = backoff.next();
        logger.warn("MCP server 重绑端口失败（{}），{}s 后重试", listener.error(), pause.count());
        sleep_for(pause, stop);
    }
    return std::nullopt;
}

void McpServer::note_serving(uint16_t port) {
    std::lock_guard lock(mutex_);
    info_.running = true;
    info_.url = local_url(port, "/mcp");
}

// The url stays in place, so `install_token` goes on answering while the server is down.
// `was_serving` is false for a failed bind, which keeps retries out of `restarts`.
void McpServer::note_failure(const AppError& error, bool was_serving) {
    std::lock_guard lock(mutex_);
    info_.running = false;
    info_.last_error = error.message();
    if (was_serving) info_.restarts = saturating_add(info_.restarts, 1);
}

}  // namespace tavik::mcp
