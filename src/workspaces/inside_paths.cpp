#include "workspaces/inside_paths.h"

#include <sys/stat.h>

#include "base/text.h"

namespace tavik::workspaces {
namespace {

constexpr std::string_view git_folder = ".git";

bool names_component(const fs::path& path, std::string_view name) {
    return std::ranges::any_of(path, [&](const fs::path& part) { return part.native() == name; });
}

/// "folder/." comes back as "folder/".
fs::path without_trailing_slash(fs::path path) {
    return path.has_filename() ? path : path.parent_path();
}

Result<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    if (error) return os_error(error);
    return without_trailing_slash(std::move(real));
}

/// `relative`, which climbs nowhere, below `real_root`, whose links are resolved already. Each component is looked at
/// once; only a link sends the path through a whole resolution, for it may lead anywhere. Resolving every path from
/// `/` instead would look at each of the root's folders again for each path, and a call may name a hundred thousand.
Result<fs::path> resolved_below(const fs::path& real_root, const fs::path& relative) {
    auto path = real_root;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (part->empty() || part->native() == ".") continue;
        path /= *part;
        struct stat status {};
        const bool found = ::lstat(path.c_str(), &status) == 0;
        if (!found && errno != ENOENT && errno != ENOTDIR) return os_error(errno);
        if (found && !S_ISLNK(status.st_mode)) continue;
        for (++part; part != relative.end(); ++part) path /= *part;
        // What doesn't exist holds no link: the rest is taken by its names.
        if (!found) return without_trailing_slash(path.lexically_normal());
        return resolved(path);
    }
    return path;
}

}  // namespace

Result<InsideRoot> InsideRoot::resolve(const fs::path& root) {
    return InsideRoot(TRY_OR(resolved(root), invalid_input("工作区路径无法规范化: {}", error.text)));
}

Result<fs::path> InsideRoot::target(std::string_view given) const {
    if (given.empty() || given.starts_with('-') || contains(given, '\0')) {
        return invalid_input("path 非法（空 或以 - 开头）");
    }
    const fs::path path(given);
    if (names_component(path, git_folder)) return invalid_input(".git/ 目录受保护，不能直接写");
    if (names_component(path, "..")) return invalid_input("path 不允许包含 .. 跳出工作区");

    const auto target = TRY_OR(path.is_absolute() ? resolved(path) : resolved_below(real_, path),
                               invalid_input("目标路径越界（不在工作区下）: {}", error.text));
    // What a dangling link points at can't be checked.
    std::error_code error;
    const bool dangling = fs::is_symlink(fs::symlink_status(target, error));
    if (dangling || !is_within(target, real_) || is_within(target, real_ / git_folder)) {
        return invalid_input("目标路径越界（不在工作区下）");
    }
    return target;
}

std::string InsideRoot::relative(const fs::path& target) const {
    return target.lexically_relative(real_).string();
}

}  // namespace tavik::workspaces
