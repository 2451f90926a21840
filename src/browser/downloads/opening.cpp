/*
 * Hands a finished download to the desktop's programs, or shows where it lies. Before opening, the
 * checks run in order: the record is completed, the file is still there, an opener exists, and the
 * file would not run. Each refusal returns an error of its own, so the opener's open call comes
 * only after them all.
 */
#include "browser/downloads/opening.h"

#include <sys/stat.h>

#include <array>

#include "base/text.h"
#include "browser/downloads/logger.h"

namespace tavik::browser {
namespace {

const auto& logger = downloads_logger;

/// Names that the desktop runs, installs or hands to an interpreter, whatever their bytes look like.
constexpr std::array runnable_extensions{"desktop",    "sh",   "bash", "zsh", "csh", "ksh", "run", "appimage",
                                         "deb",        "rpm",  "jar",  "py",  "pyc", "pl",  "rb",  "flatpak",
                                         "flatpakref", "snap", "exe",  "msi", "bat", "cmd", "com", "scr"};

}  // namespace

bool runs_when_opened(const fs::path& path, bool desktop_would_run) {
    struct stat info {};
    // stat follows links, so a link to an executable file counts too. When stat fails, the name
    // and the desktop's word still decide.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
    const auto ext = ascii_lower(path.extension().string());
    // "Setup.EXE" gives ".exe", then "exe", and is found. An empty extension is kept out because
    // substr(1) would throw on it.
    if (!ext.empty() &&
        std::ranges::find(runnable_extensions, std::string_view(ext).substr(1)) != runnable_extensions.end())
        return true;
    return desktop_would_run;
}

Status open_download(const DownloadItem& item, platform::Opener* opener) {
    if (item.state != DownloadState::Completed) return invalid_input("还没下载完");
    const fs::path path = item.path;
    if (!is_file(path)) return not_found("文件已被移动或删除");
    if (!opener) return custom_error("打开失败: 没有可用的桌面程序");
    if (runs_when_opened(path, opener->would_run(path))) {
        logger.warn("[browser] 下载 {} 是可运行的文件，没有打开: {}", item.id, path.string());
        return invalid_input("这类文件一点就会运行，请在文件夹里确认来源后再自己打开");
    }
    TRY_OR(opener->open_path(path), custom_error("打开失败: {}", error.message()));
    return {};
}

Status reveal_download(const DownloadItem& item, platform::Opener* opener) {
    const fs::path path = item.path;
    if (!opener) return custom_error("打开文件夹失败: 没有可用的桌面程序");
    if (is_file(path)) {
        TRY_OR(opener->reveal(path), custom_error("打开文件夹失败: {}", error.message()));
        return {};
    }
    // The file has gone, so its folder is opened instead, provided that it is still there.
    if (!is_folder(path.parent_path())) return not_found("文件夹不存在");
    TRY_OR(opener->open_path(path.parent_path()), custom_error("打开文件夹失败: {}", error.message()));
    return {};
}

}  // namespace tavik::browser
