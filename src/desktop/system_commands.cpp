/*
 * Answers a page's questions about the machine and its files, with sync commands that keep no
 * changing state. The file commands work on paths the page supplies, and the text reader checks
 * kind, size and encoding in turn before it returns the content.
 */
#include "desktop/system_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/product.h"
#include "base/text.h"

namespace tavik::desktop {
namespace {

constexpr size_t text_file_limit_kb = 1024;

struct SystemInfo {
    std::string_view os = "linux";
    std::string arch;
    std::string_view app_version = product_version();
    std::string data_dir;
};
TAVIK_CAMEL_RECORD(SystemInfo, os, arch, app_version, data_dir)

Result<std::string> greet(const std::string& name) {
    if (name.empty()) return invalid_input.direct("名称不能为空");
    return fmt::format("Hello, {}! 欢迎使用 Tavik。", name);
}

Result<bool> is_regular(const std::string& path) {
    struct stat status {};
    // c_str() ends at the first NUL, so without this check stat would look at a shorter path than
    // the one given. stat follows symbolic links, so a link to a regular file passes.
    if (contains(path, '\0')) return os_error(EINVAL);
    if (stat(path.c_str(), &status) != 0) return os_error(errno);
    return S_ISREG(status.st_mode);
}

Result<std::string> read_text_file_limited(const std::string& path) {
    constexpr size_t limit = text_file_limit_kb * 1024;
    // The kind is checked before opening, because opening a FIFO for reading can block until a
    // writer appears.
    const bool regular = TRY_OR(is_regular(path), io_error.direct("无法读取 {}: {}", path, error.text));
    if (!regular) return invalid_input.direct("不是文件: {}", path);
    const auto file = TRY_OR(open_file(path, O_RDONLY), io_error.direct("无法打开 {}: {}", path, error.text));
    // The one extra byte tells a full file from one that is too long: 1048576 bytes pass, while
    // 1048577 are refused without reading further.
    auto text = TRY_OR(read_up_to(file, limit + 1), io_error.direct("读取失败 {}: {}", path, error.text));
    if (text.size() > limit) return invalid_input.direct("文件超过 {} KB 上限: {}", text_file_limit_kb, path);
    if (!is_utf8(text)) return invalid_input.direct("不是 UTF-8 文本文件: {}", path);
    return text;
}

std::vector<bool> paths_are_dirs(const std::vector<std::string>& paths) {
    // Answers keep the order of the paths, duplicates included, so the page can match them by
    // index.
    std::vector<bool> answers;
    for (const auto& path : paths) answers.push_back(is_folder(path));
    return answers;
}

}  // namespace

void register_system_commands(CommandTable& table, const fs::path& app_data) {
    table.sync("greet", {"name"}, [](std::string name) { return greet(name); });
    // app_data is copied into the handler, which outlives this function's reference parameter.
    table.sync("get_system_info", {},
               [app_data] { return SystemInfo{.arch = machine_architecture(), .data_dir = app_data}; });
    table.sync("read_text_file_limited", {"path"}, [](std::string path) { return read_text_file_limited(path); });
    table.sync("paths_are_dirs", {"paths"}, [](std::vector<std::string> paths) { return paths_are_dirs(paths); });
}

}  // namespace tavik::desktop
