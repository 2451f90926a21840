#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/files.h"

namespace tavik::folder_lock {

/// A program that holds a folder: its working directory is inside, or it has files inside open or mapped.
struct FolderHolder {
    pid_t pid = 0;
    std::string name;  ///< As the kernel names the process; "PID <pid>" when it has none.
    bool working_directory = false;
    size_t open_files = 0;  ///< Descriptors and mappings of files inside.
};

enum class Holders {
    Others,    ///< The programs that would keep a lock of this one from being whole.
    Everyone,  ///< This program too, for saying why an unmount is refused.
};

/// The programs of this user, other than this one unless asked, that hold the folder or anything in it, by pid.
/// Processes of other users can't be looked into and are not listed.
std::vector<FolderHolder> folder_holders(const fs::path& folder, Holders who = Holders::Others);

/// The files of a /proc/<pid>/maps text that lie inside the folder, each once.
std::vector<std::string_view> mapped_files_inside(std::string_view maps, std::string_view folder);

/// For a lock in place: none of `holders` may have a file inside open, since its plaintext would outlive the
/// lock and its later writes be lost. The refusal names the folder and the programs.
Status refuse_open_files(const fs::path& folder, const std::vector<FolderHolder>& holders);

}  // namespace tavik::folder_lock
