#include "workspaces/inside_paths.h"

#include "base/text.h"

namespace tavik::workspaces {
namespace {

constexpr std::string_view git_folder = ".git";

bool names_component(const fs::path& path, std::string_view name) {
    return std::ranges::any_of(path, [&](const fs::path& part) { return part.native() == name; });
}

Result<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    if (error) return os_error(error);
    // "folder/." comes back as "folder/".
    return real.has_filename() ? real : real.parent_path();
}

}  // namespace

Result<fs::path> inside_target(const fs::path& root, std::string_view given) {
    if (given.empty() || given.starts_with('-') || contains(given, '\0')) {
        return invalid_input("path 非法（空 或以 - 开头）");
    }
    const fs::path path(given);
    if (names_component(path, git_folder)) return invalid_input(".git/ 目录受保护，不能直接写");
    if (names_component(path, "..")) return invalid_input("path 不允许包含 .. 跳出工作区");

    const auto real_root = TRY_OR(resolved(root), invalid_input("工作区路径无法规范化: {}", error.text));
    const auto target = TRY_OR(resolved(path.is_absolute() ? path : real_root / path),
                               invalid_input("目标路径越界（不在工作区下）: {}", error.text));
    // What a dangling link points at can't be checked.
    std::error_code error;
    const bool dangling = fs::is_symlink(fs::symlink_status(target, error));
    if (dangling || !is_within(target, real_root) || is_within(target, real_root / git_folder)) {
        return invalid_input("目标路径越界（不在工作区下）");
    }
    return target;
}

Result<std::string> inside_path(const fs::path& root, std::string_view given) {
    const auto target = TRY(inside_target(root, given));
    return target.lexically_relative(TRY(resolved(root))).string();
}

Result<std::vector<std::string>> inside_paths(const fs::path& root, const std::vector<std::string>& given) {
    std::vector<std::string> paths;
    for (const auto& path : given) paths.push_back(TRY(inside_path(root, path)));
    return paths;
}

}  // namespace tavik::workspaces
