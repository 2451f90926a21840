#include "bridge/endpoint.h"

#include "base/text.h"
#include "base/user_folders.h"
#include "bridge/notes.h"

namespace tavik::bridge {
namespace {

constexpr size_t max_file_bytes = 1 << 20;

std::optional<std::string> env_nonblank(const char* name) {
    auto value = environment_variable(name);
    return value && is_utf8(*value) && !is_blank(*value) ? value : std::nullopt;
}

/// A copy named tavik-mcp-dev talks to the development build.
bool is_development_copy() {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored).stem().native().ends_with("-dev");
}

Result<fs::path> endpoint_file() {
    if (const char* chosen = std::getenv("TAVIK_ENDPOINT_FILE")) return chosen;
    auto folder = TRY_OR(UserFolders::from_environment(), not_found("找不到 home 目录")).app_home();
    if (is_development_copy()) folder += ".dev";
    return folder / "endpoint.json";
}

}  // namespace

Result<Endpoint> resolve_endpoint() {
    const auto token = env_nonblank("TAVIK_TOKEN");
    if (const auto url = env_nonblank("TAVIK_MCP_URL"); url && token) return Endpoint{*url, *token};

    const auto path = TRY(endpoint_file());
    const auto text = TRY_OR(read_file(path, max_file_bytes),
                             io_error("读取 endpoint 文件失败: {} —— 确认 tavik 主应用已启动: {}", path, error.text));
    auto endpoint = TRY_OR(parse_record<Endpoint>(text), json_error("endpoint 文件格式错误: {}: {}", path, error.text));
    if (token) endpoint.token = *token;
    return endpoint;
}

Endpoint EndpointTracker::current() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

Endpoint EndpointTracker::refresh() {
    const auto found = resolve_endpoint();
    const std::lock_guard lock(mutex_);
    if (found && *found != current_) {
        note("endpoint 刷新: {} -> {}", current_.url, found->url);
        current_ = *found;
    }
    return current_;
}

}  // namespace tavik::bridge
