#include "browser/downloads/opening.h"

#include <sys/stat.h>

#include <array>

#include "base/text.h"

namespace tavik::browser {
namespace {

/// Names that the desktop runs, installs or hands to an interpreter, whatever their bytes look like.
constexpr std::array runnable_extensions{"desktop",    "sh",   "bash", "zsh", "csh", "ksh", "run", "appimage",
                                         "deb",        "rpm",  "jar",  "py",  "pyc", "pl",  "rb",  "flatpak",
                                         "flatpakref", "snap", "exe",  "msi", "bat", "cmd", "com", "scr"};

}  // namespace

bool runs_when_opened(const fs::path& path, bool desktop_would_run) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
    const auto ext = ascii_lower(path.extension().string());
    if (!ext.empty() &&
        std::ranges::find(runnable_extensions, std::string_view(ext).substr(1)) != runnable_extensions.end())
        return true;
    return desktop_would_run;
}

}  // namespace tavik::browser
