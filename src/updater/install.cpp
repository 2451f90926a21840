/*
 * Replaces the installed program folder with the contents of a signed package and then asks for a
 * restart. Installer::install first makes sure that the folder may be replaced, then copies,
 * verifies, unpacks and inspects the package in a temporary folder beside it. The installed tree
 * is touched only by the final swap, so a failure in any earlier step leaves it as it was.
 * install_root_of tells whether an executable belongs to such a folder at all.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "archive/tar_program.h"
#include "base/log.h"
#include "base/text.h"
#include "updater/signature.h"

namespace tavik::updater {
namespace {

constexpr Logger logger{"tavik_lib::updater"};

constexpr std::string_view program_in_tree = "bin/tavik";
/// Installed beside the program, and absent from a build folder, which is never to be replaced.
constexpr std::string_view desktop_entry_in_tree = "share/applications/com.brontex.tavik.desktop";

/// Folders that the system's package manager shares between programs.
constexpr std::string_view system_prefixes[] = {"/",     "/usr", "/usr/local", "/opt",     "/bin",
                                                "/sbin", "/lib", "/lib64",     "/etc",     "/var",
                                                "/home", "/srv", "/tmp",       "/usr/bin", "/usr/local/bin"};

// Both messages read errno, so nothing that could change it may come between access and them.
Status check_writable(const fs::path& folder) {
    if (access(folder.c_str(), W_OK) == 0) return {};
    if (errno == EROFS) return custom_error("{} 在只读文件系统上，无法替换", folder);
    return custom_error("没有权限改写 {}：{}", folder, os_error(errno).value().text);
}

Status unpack(const fs::path& archive, const fs::path& into) {
    const auto tool = TRY(archive::tar_program_path());
    // Without -P, tar refuses absolute names, ".." and links that would lead outside.
    auto tar = TRY_OR(
        ChildRun::start(archive::tar_command(tool, {"-x", "-f", archive.native(), "-C", into.native(),
                                                    "--no-same-owner", "--no-acls", "--no-xattrs", "--no-fflags"}),
                        {}),
        custom_error("无法运行 tar：{}", error.text));
    const auto ended = TRY(tar.finish());
    if (!ended.status.success()) return custom_error("解包更新包失败：{}", trim(to_utf8_lossy(ended.said)));
    return {};
}

Status check_tree(const fs::path& tree) {
    struct stat program {};
    const auto path = tree / program_in_tree;
    // lstat doesn't follow links, so a symbolic link at bin/tavik is refused even if its target is
    // a program. Mode 0755 passes, 0644 does not.
    if (lstat(path.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
        return custom_error("更新包里没有可执行的 {}", program_in_tree);
    }
    return {};
}

/// Swaps the two folders in one step where the file system can; else in two, and back if the second fails.
Status swap_folders(const fs::path& fresh, const fs::path& root, const fs::path& aside) {
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, fresh holds the old version. The new one is already in place, so
        // failing to move the old one aside is only logged.
        if (::rename(fresh.c_str(), aside.c_str()) != 0) logger.warn("[updater] 旧版本目录留在了 {}", fresh);
        return {};
    }
    // EINVAL and ENOSYS mean that the file system or the kernel has no exchange. Any other error
    // ends the update with the root unchanged.
    if (errno != EINVAL && errno != ENOSYS) return custom_error("替换安装目录失败：{}", os_error(errno).value().text);
    if (::rename(root.c_str(), aside.c_str()) != 0) {
        return custom_error("替换安装目录失败：{}", os_error(errno).value().text);
    }
    if (::rename(fresh.c_str(), root.c_str()) != 0) {
        // Taken before the rollback, whose own rename could overwrite errno.
        const auto failure = os_error(errno).value().text;
        ::rename(aside.c_str(), root.c_str());
        return custom_error("替换安装目录失败：{}", failure);
    }
    return {};
}

}  // namespace

// Goes by the layout: /x/bin/tavik gives /x, provided the desktop entry lies under /x/share.
// Anything else gives nullopt.
std::optional<fs::path> install_root_of(const fs::path& executable) {
    const auto folder = executable.parent_path();
    if (executable.filename() != "tavik" || folder.filename() != "bin") return std::nullopt;
    if (!is_file(folder.parent_path() / desktop_entry_in_tree)) return std::nullopt;
    return folder.parent_path();
}

Installer::Installer(fs::path install_root, std::string public_key, std::function<void()> restart)
    : install_root_(std::move(install_root)), public_key_(std::move(public_key)), restart_(std::move(restart)) {}

Result<fs::path> Installer::replaceable_root() const {
    std::error_code missing;
    // Resolves links first, so the checks below and the later rename act on the real folder and
    // not on a link to it.
    const auto root = fs::canonical(install_root_, missing);
    if (missing) return custom_error("找不到安装目录 {}：{}", install_root_, missing.message());
    for (const auto prefix : system_prefixes) {
        // Only an exact match is refused: /opt is turned down, /opt/tavik goes on to the next
        // checks.
        if (root == prefix) {
            return custom_error("{} 是系统目录，里面的文件不归 Tavik 替换，请用系统的包管理器更新", root);
        }
    }
    struct stat tree {};
    if (stat(root.c_str(), &tree) != 0 || !S_ISDIR(tree.st_mode)) return custom_error("{} 不是目录", root);
    if (tree.st_uid != geteuid()) return custom_error("{} 不属于当前用户，里面的文件不归 Tavik 替换", root);
    struct statvfs volume {};
    if (statvfs(root.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) {
        return custom_error("{} 在只读文件系统上，无法替换", root);
    }
    // The swap changes entries in the parent, where the staging folder is created too. The root
    // itself must be writable because moving a folder to another parent rewrites its ".." entry.
    TRY(check_writable(root.parent_path()));
    TRY(check_writable(root));
    return root;
}

Status Installer::install(const fs::path& package, std::string_view signature) const {
    const auto root = TRY(replaceable_root());
    // Created next to the root so that both normally share a file system, without which rename
    // fails.
    const auto folder = TRY_OR(TempFolder::create_in(root.parent_path(), fmt::format(".{}-update", root.filename())),
                               custom_error("无法创建暂存目录：{}", error.text));
    const auto& staging = folder.path();

    // The copy in our private folder is the one checked and unpacked, so nothing can change it in between.
    const auto copy = staging / "package";
    std::error_code failed;
    fs::copy_file(package, copy, failed);
    if (failed) return custom_error("读取更新包失败：{}", failed.message());
    TRY(verify_package_file(copy, signature, public_key_));

    const auto tree = staging / "tree";
    struct stat old {};
    stat(root.c_str(), &old);
    // Gives the new folder the old one's permissions. The mask drops the file type: 040755 becomes
    // 0755.
    if (mkdir(tree.c_str(), old.st_mode & 07777) != 0) {
        return custom_error("无法创建暂存目录：{}", os_error(errno).value().text);
    }
    TRY(unpack(copy, tree));
    TRY(check_tree(tree));
    TRY(swap_folders(tree, root, staging / "previous"));
    logger.info("[updater] 新版本已换入 {}，即将重启", root);
    // Comes last, after the log line, since the restart may end this process.
    if (restart_) restart_();
    return {};
}

}  // namespace tavik::updater
