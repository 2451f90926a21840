#include "mcp/clients/client_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::mcp {
namespace {

Result<fs::path> follow_link(const fs::path& path) {
    std::error_code failed;
    if (!fs::is_symlink(path, failed)) return path;
    auto target = fs::canonical(path, failed);
    if (failed) return os_error(failed);
    return target;
}

Status write_durably(const fs::path& path, int flags, std::string_view bytes, mode_t mode) {
    const auto file = TRY(open_file(path, O_WRONLY | O_CREAT | flags, mode));
    if (fchmod(file.get(), mode) != 0) return os_error(errno);
    TRY(write_all(file, bytes));
    if (fsync(file.get()) != 0) return os_error(errno);
    return {};
}

}  // namespace

std::unique_lock<std::mutex> lock_client_files() {
    static std::mutex mutex;
    return std::unique_lock(mutex);
}

Result<std::string> read_text_or_empty(const fs::path& path) {
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return "";
    auto text = TRY(read_file(path));
    if (!is_utf8(text)) return io_error("stream did not contain valid UTF-8");
    return text;
}

Status back_up_file(const fs::path& path) {
    if (!is_file(path)) return {};
    const auto contents = TRY(read_file(path));
    return contents.empty() ? Status() : write_file_atomically(path.native() + ".tavik.bak", contents);
}

Status safe_replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    const auto target = TRY(follow_link(path));
    TRY(create_private_folders(target.parent_path()));
    TRY(back_up_file(target));
    struct stat old {};
    mode &= stat(target.c_str(), &old) == 0 ? old.st_mode : private_file_mode;

    const auto staging = target.native() + ".tavik.tmp";
    unlink(staging.c_str());
    const ScopeExit tidy([&] { unlink(staging.c_str()); });
    TRY(write_durably(staging, O_EXCL, bytes, mode));
    if (rename(staging.c_str(), target.c_str()) == 0) return {};

    // A file that is mounted into a container can be written but not replaced.
    clients_logger.warn("改名替换 {} 失败（{}），改为直接覆盖写（已有 .tavik.bak 备份）", target,
                        os_error(errno).value().text);
    return write_durably(target, O_TRUNC, bytes, mode);
}

Result<JsonDocument> client_config_read(const fs::path& path) {
    auto text = TRY(read_text_or_empty(path));
    return TRY_OR(JsonDocument::parse(is_blank(text) ? "{}" : std::move(text)),
                  custom_error("配置文件解析失败（既不是合法 JSON 也不是 JSONC/JSON5）: {}", error.text));
}

Status client_config_write(const fs::path& path, const JsonDocument& config) {
    return safe_replace_file(path, TRY(config.render()));
}

Result<TomlDocument> codex_config_read(const fs::path& path) {
    auto text = TRY(read_text_or_empty(path));
    return TRY_OR(TomlDocument::parse(std::move(text)),
                  custom_error("解析 Codex config.toml 失败（原文件未改动）: {}", error.text));
}

Status require_config_object(const Json& config) {
    if (!config.is_object()) return custom_error("配置文件顶层不是 JSON 对象，已中止写入（原文件未改动）");
    return {};
}

Result<Json*> get_or_create_object(Json& parent, const std::string& key, std::string_view label) {
    if (parent.is_object() && !has_member(parent, key)) parent[key] = Json::object();
    if (member(parent, key).is_object()) return &parent[key];
    return custom_error("配置文件中 {} 不是对象，已中止写入（原文件未改动）", label);
}

Json* find_member(Json* object, const std::string& key) {
    return object && has_member(*object, key) ? &(*object)[key] : nullptr;
}

}  // namespace tavik::mcp
